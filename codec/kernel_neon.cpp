// The NEON kernel for aarch64, where NEON is always present. Structure
// loads and stores do the interleaving: vld3 splits 48 bytes into the three
// bytes of 16 groups, vld4 splits 64 symbols into the four symbols of 16
// groups, and vst4 and vst3 interleave them again, so the group formulas
// run as plain shifts on whole vectors.
//
// The decoder is the vector decoders' window loop (codec/vector_decode.h)
// over this kernel's primitives: four whole lines of the tool's layout a
// step, tested once per step, clean windows a batch at a time, and line
// breaks squeezed out of whole windows. The symbol and value tables are the scalar ones, looked up
// 64 entries at a time (tbl), so every byte, fallback values included, gets
// its value directly and only line breaks and pads stop a run.
#include "codec/kernel.h"

#if defined(__aarch64__)

#include <arm_neon.h>

#include "codec/line_layout.h"
#include "codec/squeeze_tables.h"
#include "codec/tables.h"
#include "codec/vector_decode.h"

namespace neon {
namespace {

using u8 = std::uint8_t;

// ---- Windows of a line ---------------------------------------------------------
//
// A line is a full window of 16 groups at its start and a half one of 8
// groups that ends at its end, overlapping the full one.
constexpr std::size_t FULL_GROUPS = 16, HALF_GROUPS = 8;
constexpr std::size_t FULL_CHARS = 4 * FULL_GROUPS, FULL_BYTES = 3 * FULL_GROUPS;
constexpr std::size_t HALF_CHARS = 4 * HALF_GROUPS, HALF_BYTES = 3 * HALF_GROUPS;
constexpr std::size_t HALF_CHARS_AT = CHARS_PER_LINE - HALF_CHARS;
constexpr std::size_t HALF_BYTES_AT = BYTES_PER_LINE - HALF_BYTES;
static_assert(CHARS_PER_LINE >= FULL_CHARS && HALF_CHARS_AT <= FULL_CHARS,
              "the two windows cover the line");
static_assert(HALF_CHARS_AT % 4 == 0 && HALF_CHARS_AT / 4 * 3 == HALF_BYTES_AT);

constexpr std::size_t STEP_LINES = 4;
constexpr std::size_t STEP_TEXT = STEP_LINES * LINE_SIZE;
constexpr std::size_t STEP_BYTES = STEP_LINES * BYTES_PER_LINE;

uint8x16x4_t table64(const u8* t) {
  return {{vld1q_u8(t), vld1q_u8(t + 16), vld1q_u8(t + 32), vld1q_u8(t + 48)}};
}

// ---- Both widths --------------------------------------------------------------
//
// A line's full window and its half window run the same formulas on 16 or
// 8 lanes: each formula below is written once over the vector type `V`,
// uint8x16_t or uint8x8_t, from these overloads of the instructions it
// uses, and `lanes<V>` names the structures of three and four of them.
template <class V>
struct lanes;
template <>
struct lanes<uint8x16_t> {
  using x3 = uint8x16x3_t;
  using x4 = uint8x16x4_t;
  static uint8x16_t dup(u8 c) { return vdupq_n_u8(c); }
};
template <>
struct lanes<uint8x8_t> {
  using x3 = uint8x8x3_t;
  using x4 = uint8x8x4_t;
  static uint8x8_t dup(u8 c) { return vdup_n_u8(c); }
};

inline uint8x16_t orr(uint8x16_t a, uint8x16_t b) { return vorrq_u8(a, b); }
inline uint8x8_t orr(uint8x8_t a, uint8x8_t b) { return vorr_u8(a, b); }
inline uint8x16_t band(uint8x16_t a, uint8x16_t b) { return vandq_u8(a, b); }
inline uint8x8_t band(uint8x8_t a, uint8x8_t b) { return vand_u8(a, b); }
inline uint8x16_t eq(uint8x16_t a, uint8x16_t b) { return vceqq_u8(a, b); }
inline uint8x8_t eq(uint8x8_t a, uint8x8_t b) { return vceq_u8(a, b); }
inline uint8x16_t sub(uint8x16_t a, uint8x16_t b) { return vsubq_u8(a, b); }
inline uint8x8_t sub(uint8x8_t a, uint8x8_t b) { return vsub_u8(a, b); }
template <int n>
inline uint8x16_t shl(uint8x16_t v) {
  return vshlq_n_u8(v, n);
}
template <int n>
inline uint8x8_t shl(uint8x8_t v) {
  return vshl_n_u8(v, n);
}
template <int n>
inline uint8x16_t shr(uint8x16_t v) {
  return vshrq_n_u8(v, n);
}
template <int n>
inline uint8x8_t shr(uint8x8_t v) {
  return vshr_n_u8(v, n);
}
// A 64-entry lookup (tbl), and one that leaves lanes past 63 alone (tbx).
inline uint8x16_t lookup(const uint8x16x4_t& t, uint8x16_t i) { return vqtbl4q_u8(t, i); }
inline uint8x8_t lookup(const uint8x16x4_t& t, uint8x8_t i) { return vqtbl4_u8(t, i); }
inline uint8x16_t lookup_or_keep(uint8x16_t v, const uint8x16x4_t& t, uint8x16_t i) {
  return vqtbx4q_u8(v, t, i);
}
inline uint8x8_t lookup_or_keep(uint8x8_t v, const uint8x16x4_t& t, uint8x8_t i) {
  return vqtbx4_u8(v, t, i);
}

// ---- Encoder ------------------------------------------------------------------
//
// Per group, with the bytes a b c (bits a7..a0 and so on) in three vectors:
//   field 0 = a >> 2                 00aaaaaa
//   field 1 = (a << 4 | b >> 4) & 63 00aabbbb
//   field 2 = (b << 2 | c >> 6) & 63 00bbbbcc
//   field 3 = c & 63                 00cccccc
// then a 64-entry table lookup (tbl) per field gives the symbol.

template <class V>
inline typename lanes<V>::x4 encode_groups(const typename lanes<V>::x3 in,
                                           const uint8x16x4_t& symbols) {
  const V six = lanes<V>::dup(0x3F);
  typename lanes<V>::x4 out;
  out.val[0] = lookup(symbols, shr<2>(in.val[0]));
  out.val[1] = lookup(symbols, band(orr(shl<4>(in.val[0]), shr<4>(in.val[1])), six));
  out.val[2] = lookup(symbols, band(orr(shl<2>(in.val[1]), shr<6>(in.val[2])), six));
  out.val[3] = lookup(symbols, band(in.val[2], six));
  return out;
}

inline void encode_line(const u8* src, u8* dst, const uint8x16x4_t& symbols) {
  vst4q_u8(dst, encode_groups<uint8x16_t>(vld3q_u8(src), symbols));
  vst4_u8(dst + HALF_CHARS_AT, encode_groups<uint8x8_t>(vld3_u8(src + HALF_BYTES_AT), symbols));
  dst[CHARS_PER_LINE] = '\n';
}

// Whole lines straight into the output, line feeds included; the scalar
// loop writes what follows the last whole line. The loads read nothing
// outside the line, so no line needs a step of its own.
std::size_t encode_block(std::span<const std::uint8_t> in, std::uint8_t* out) {
  const uint8x16x4_t symbols = table64(B64_ENCODE_TABLE.data());
  const u8* src = in.data();
  u8* dst = out;
  const std::size_t lines = in.size() / BYTES_PER_LINE;
  for (std::size_t i = 0; i < lines; ++i, src += BYTES_PER_LINE, dst += LINE_SIZE)
    encode_line(src, dst, symbols);
  const std::size_t done = static_cast<std::size_t>(dst - out);
  return done + scalar::encode_block(in.subspan(lines * BYTES_PER_LINE), dst);
}

// ---- Decoder: values and bytes ---------------------------------------------------

struct dec_luts {
  uint8x16x4_t quarter[4];  // the values of bytes 0..63, 64..127, 128..191, 192..255
};

// A lookup past 63 leaves the lane alone (tbx), so each quarter of the
// table fills the lanes whose byte falls in it.
template <class V>
inline V values_of(V chars, const dec_luts& lut) {
  V v = lookup(lut.quarter[0], chars);
  v = lookup_or_keep(v, lut.quarter[1], sub(chars, lanes<V>::dup(64)));
  v = lookup_or_keep(v, lut.quarter[2], sub(chars, lanes<V>::dup(128)));
  return lookup_or_keep(v, lut.quarter[3], sub(chars, lanes<V>::dup(192)));
}

// The lanes that hold a line break (every byte of B64_LINE_BREAKS).
template <class V>
inline V breaks_in(V chars) {
  V found = lanes<V>::dup(0);
  for (const u8 b : B64_LINE_BREAKS) found = orr(found, eq(chars, lanes<V>::dup(b)));
  return found;
}

template <class V>
inline V breaks_or_pads_in(V chars) {
  return orr(breaks_in(chars), eq(chars, lanes<V>::dup(PAD)));
}

// The exact group formulas, per lane, with the values v0..v3 of a group
// (each 0..255; bits v07..v00 and so on):
//   byte 0 = v0 << 2 | (v1 >> 4) & 3      v05..v00 v15 v14
//   byte 1 = v1 << 4 | (v2 >> 2) & 15     v13..v10 v25..v22
//   byte 2 = v2 << 6 | v3                 v21 v20 OR all of v3
// Shifts drop what leaves a byte; the fourth value enters unmasked.
template <class V>
inline typename lanes<V>::x3 join_values(V v0, V v1, V v2, V v3) {
  typename lanes<V>::x3 bytes;
  bytes.val[0] = orr(shl<2>(v0), band(shr<4>(v1), lanes<V>::dup(0x03)));
  bytes.val[1] = orr(shl<4>(v1), band(shr<2>(v2), lanes<V>::dup(0x0F)));
  bytes.val[2] = orr(shl<6>(v2), v3);
  return bytes;
}

// The four symbols of each group in `sym` to their bytes; returns a nonzero
// lane for each group with a line break or a pad, whose bytes are then
// wrong.
template <class V>
inline V decode_groups(const typename lanes<V>::x4& sym, typename lanes<V>::x3& bytes,
                       const dec_luts& lut) {
  bytes = join_values(values_of(sym.val[0], lut), values_of(sym.val[1], lut),
                      values_of(sym.val[2], lut), values_of(sym.val[3], lut));
  return orr(orr(breaks_or_pads_in(sym.val[0]), breaks_or_pads_in(sym.val[1])),
             orr(breaks_or_pads_in(sym.val[2]), breaks_or_pads_in(sym.val[3])));
}

// 64 symbols at src to 48 bytes at dst, as if none were a line break or a
// pad; ORs into `breaks_or_pads` a nonzero lane for each that is, whose
// bytes are then wrong.
inline void decode_full(const u8* src, u8* dst, uint8x16_t& breaks_or_pads, const dec_luts& lut) {
  uint8x16x3_t bytes;
  breaks_or_pads = vorrq_u8(breaks_or_pads, decode_groups<uint8x16_t>(vld4q_u8(src), bytes, lut));
  vst3q_u8(dst, bytes);
}

// 32 symbols at src to 24 bytes at dst, the same way.
inline void decode_half(const u8* src, u8* dst, uint8x16_t& breaks_or_pads, const dec_luts& lut) {
  uint8x8x3_t bytes;
  const uint8x8_t found = decode_groups<uint8x8_t>(vld4_u8(src), bytes, lut);
  breaks_or_pads = vorrq_u8(breaks_or_pads, vcombine_u8(found, found));
  vst3_u8(dst, bytes);
}

// ---- Decoder: the four-line step ------------------------------------------------

// Four lines at src, whose line feeds the caller has checked, decoded as if
// no other byte were a line break or a pad; writes STEP_BYTES bytes at dst. True if none
// was. One test for the whole step: the flags of all its windows are ORed.
inline bool decode_lines4(const u8* src, u8* dst, const dec_luts& lut) {
  uint8x16_t breaks_or_pads = vdupq_n_u8(0);
  for (std::size_t line = 0; line < STEP_LINES; ++line) {
    const u8* const text = src + line * LINE_SIZE;
    u8* const bytes = dst + line * BYTES_PER_LINE;
    decode_full(text, bytes, breaks_or_pads, lut);
    decode_half(text + HALF_CHARS_AT, bytes + HALF_BYTES_AT, breaks_or_pads, lut);
  }
  return vmaxvq_u8(breaks_or_pads) == 0;
}

// ---- Decoder: the kernel's primitives ------------------------------------------------
//
// What the window loop of vector_decode.h takes from this kernel: windows
// of 64 bytes, line breaks squeezed out by a table lookup (tbl) per 8 bytes
// from B64_SQUEEZE_TABLE, and the four-line step as its one step. Every
// byte but a line break or a pad decodes by the tables directly, so a batch
// stops only at those.

inline bool lines4_fit(const u8* src, const u8* dst, const u8* end, const u8* room_end) {
  return end - src >= static_cast<std::ptrdiff_t>(STEP_TEXT) &&
         room_end - dst >= static_cast<std::ptrdiff_t>(STEP_BYTES);
}

// One bit per lane of 64 lanes of compare results (bit i: lane i).
inline std::uint64_t lane_bits(const uint8x16_t (&v)[4]) {
  const uint8x8_t weights = {1, 2, 4, 8, 16, 32, 64, 128};
  std::uint64_t bits = 0;
  for (unsigned half = 0; half < 8; ++half) {
    const uint8x8_t eight = half % 2 == 0 ? vget_low_u8(v[half / 2]) : vget_high_u8(v[half / 2]);
    bits |= std::uint64_t{vaddv_u8(vand_u8(eight, weights))} << (8 * half);
  }
  return bits;
}

struct neon_decoding {
  static constexpr std::size_t WINDOW_CHARS = FULL_CHARS, WINDOW_BYTES = FULL_BYTES;
  static constexpr std::ptrdiff_t WINDOW_READS = WINDOW_CHARS + 4;
  static constexpr std::ptrdiff_t WINDOW_WRITES = WINDOW_BYTES;
  static constexpr std::size_t BATCH_WINDOWS = 2;
  static constexpr std::ptrdiff_t BATCH_WRITES = BATCH_WINDOWS * WINDOW_BYTES;

  dec_luts lut;
  vector_step<STEP_TEXT, STEP_BYTES> lines4;

  vector_marks marks(const u8* src) const {
    uint8x16_t breaks[4], pads[4];
    for (unsigned i = 0; i < 4; ++i) {
      const uint8x16_t chars = vld1q_u8(src + 16 * i);
      breaks[i] = breaks_in(chars);
      pads[i] = vceqq_u8(chars, vdupq_n_u8(PAD));
    }
    return {lane_bits(breaks), lane_bits(pads)};
  }

  // Writes 64 bytes at most.
  std::size_t squeeze(u8* to, const u8* src, std::uint64_t drop) const {
    std::size_t n = 0;
    for (unsigned piece = 0; piece < 8; ++piece) {
      const unsigned bits = drop >> (8 * piece) & 0xFF;
      vst1_u8(to + n, vtbl1_u8(vld1_u8(src + 8 * piece), vld1_u8(B64_SQUEEZE_TABLE[bits].data())));
      n += B64_SQUEEZE_KEPT[bits];
    }
    return n;
  }

  void decode_window(const u8* src, u8* dst) const {
    uint8x16_t breaks_or_pads = vdupq_n_u8(0);  // none, as the window's marks said
    decode_full(src, dst, breaks_or_pads, lut);
  }

  bool decode_batch(const u8* src, u8* dst) const {
    uint8x16_t breaks_or_pads = vdupq_n_u8(0);
    for (std::size_t w = 0; w < BATCH_WINDOWS; ++w)
      decode_full(src + w * WINDOW_CHARS, dst + w * WINDOW_BYTES, breaks_or_pads, lut);
    return vmaxvq_u8(breaks_or_pads) == 0;
  }

  bool take_step(const u8*& src, u8*& dst, const u8* end, const u8* room_end) {
    const auto lines4_apply = [&] {
      return lines4_fit(src, dst, end, room_end) && b64_line_feeds_at<STEP_LINES>(src);
    };
    const auto decode_four_lines = [&] { return decode_lines4(src, dst, lut); };
    return lines4.take(src, dst, lines4_apply, decode_four_lines);
  }

  bool meet_line_end(const u8*, const u8*, std::uint64_t) const { return false; }
};

static_assert(vector_decoding<neon_decoding>);

vector_stop decode_run(b64_decoder& decoder, const u8*& text_at, u8*& out_at, const u8* end,
                       const u8* room_end) {
  dec_luts lut;
  for (int i = 0; i < 4; ++i) lut.quarter[i] = table64(B64_DECODE_TABLE.data() + 64 * i);
  neon_decoding k = {.lut = lut, .lines4 = {.retry_from = text_at, .run_from = text_at}};
  return vector_decode_run(k, decoder, text_at, out_at, end, room_end);
}

std::size_t decode_block(b64_decoder& decoder, std::span<const std::uint8_t> text,
                         std::uint8_t* out) {
  return drive_vector_decoder(decoder, text, out, decode_run);
}

}  // namespace
}  // namespace neon

const b64_kernel* b64_neon_kernel() {
  static constexpr b64_kernel NEON_KERNEL = {b64_kernel_name(b64_kernel_kind::neon),
                                             neon::encode_block, neon::decode_block};
  return &NEON_KERNEL;
}

#else

const b64_kernel* b64_neon_kernel() { return nullptr; }

#endif
