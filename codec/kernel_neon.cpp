// The NEON kernel for aarch64, where NEON is always present. Structure
// loads and stores do the interleaving: 48 bytes split into the three bytes
// of 16 groups, 64 symbols into the four symbols of 16 groups.
//
// The symbol and value tables are the ones computed from the symbol rules;
// the decoder looks all 256 byte values up directly, fallback values
// included.
#include "codec/kernel.h"

#if defined(__aarch64__)

#include <arm_neon.h>


#include "codec/block.h"
#include "codec/tables.h"

namespace {

using u8 = std::uint8_t;

// The line path is laid out for this line shape: 48 bytes and an
// overlapping 24 per line when encoding, 64 symbols and an overlapping 64
// when decoding.
static_assert(BYTES_PER_LINE == 54 && CHARS_PER_LINE == 72);

uint8x16x4_t table64(const u8* t) {
  return {{vld1q_u8(t), vld1q_u8(t + 16), vld1q_u8(t + 32), vld1q_u8(t + 48)}};
}

// ---- Encoder ------------------------------------------------------------------

inline uint8x16x4_t encode48(const uint8x16x3_t in, const uint8x16x4_t& symbols) {
  const uint8x16_t six = vdupq_n_u8(0x3F);
  uint8x16x4_t out;
  out.val[0] = vqtbl4q_u8(symbols, vshrq_n_u8(in.val[0], 2));
  out.val[1] = vqtbl4q_u8(
      symbols, vandq_u8(vorrq_u8(vshlq_n_u8(in.val[0], 4), vshrq_n_u8(in.val[1], 4)), six));
  out.val[2] = vqtbl4q_u8(
      symbols, vandq_u8(vorrq_u8(vshlq_n_u8(in.val[1], 2), vshrq_n_u8(in.val[2], 6)), six));
  out.val[3] = vqtbl4q_u8(symbols, vandq_u8(in.val[2], six));
  return out;
}

inline uint8x8x4_t encode24(const uint8x8x3_t in, const uint8x16x4_t& symbols) {
  const uint8x8_t six = vdup_n_u8(0x3F);
  uint8x8x4_t out;
  out.val[0] = vqtbl4_u8(symbols, vshr_n_u8(in.val[0], 2));
  out.val[1] =
      vqtbl4_u8(symbols, vand_u8(vorr_u8(vshl_n_u8(in.val[0], 4), vshr_n_u8(in.val[1], 4)), six));
  out.val[2] =
      vqtbl4_u8(symbols, vand_u8(vorr_u8(vshl_n_u8(in.val[1], 2), vshr_n_u8(in.val[2], 6)), six));
  out.val[3] = vqtbl4_u8(symbols, vand_u8(in.val[2], six));
  return out;
}

// Whole lines straight into the output, line feeds included; the scalar
// loop writes what follows the last whole line.
std::size_t neon_encode_block(std::span<const std::uint8_t> in, std::uint8_t* out) {
  constexpr std::size_t LAST_IN = BYTES_PER_LINE - 24, LAST_OUT = CHARS_PER_LINE - 32;
  const uint8x16x4_t symbols = table64(B64_ENCODE_TABLE.data());
  const u8* p = in.data();
  u8* o = out;
  const std::size_t lines = in.size() / BYTES_PER_LINE;
  for (std::size_t i = 0; i < lines; ++i, p += BYTES_PER_LINE, o += CHARS_PER_LINE + 1) {
    vst4q_u8(o, encode48(vld3q_u8(p), symbols));
    vst4_u8(o + LAST_OUT, encode24(vld3_u8(p + LAST_IN), symbols));
    o[CHARS_PER_LINE] = '\n';
  }
  const std::size_t done = static_cast<std::size_t>(o - out);
  return done + scalar_encode_block(in.subspan(lines * BYTES_PER_LINE), o);
}

// ---- Decoder ------------------------------------------------------------------

struct value_tables {
  uint8x16x4_t t[4];  // bytes 0..63, 64..127, 128..191, 192..255
};

inline uint8x16_t values(uint8x16_t c, const value_tables& k) {
  // A lookup past 63 leaves the lane alone, so each quarter of the table
  // fills the lanes whose byte falls in it.
  uint8x16_t v = vqtbl4q_u8(k.t[0], c);
  v = vqtbx4q_u8(v, k.t[1], vsubq_u8(c, vdupq_n_u8(64)));
  v = vqtbx4q_u8(v, k.t[2], vsubq_u8(c, vdupq_n_u8(128)));
  return vqtbx4q_u8(v, k.t[3], vsubq_u8(c, vdupq_n_u8(192)));
}

inline uint8x16_t specials(uint8x16_t c) {
  return vorrq_u8(vorrq_u8(vceqq_u8(c, vdupq_n_u8('\n')), vceqq_u8(c, vdupq_n_u8('\r'))),
                  vceqq_u8(c, vdupq_n_u8(PAD)));
}

// 64 symbols at p to 48 bytes at o, if none of them is special.
inline bool decode64(const u8* p, u8* o, const value_tables& k) {
  const uint8x16x4_t c = vld4q_u8(p);
  const uint8x16_t seen = vorrq_u8(vorrq_u8(specials(c.val[0]), specials(c.val[1])),
                                   vorrq_u8(specials(c.val[2]), specials(c.val[3])));
  if (vmaxvq_u8(seen) != 0) return false;
  const uint8x16_t v0 = values(c.val[0], k), v1 = values(c.val[1], k);
  const uint8x16_t v2 = values(c.val[2], k), v3 = values(c.val[3], k);
  // The exact group formulas: shifts drop what leaves a byte; the fourth
  // value enters the third byte unmasked.
  uint8x16x3_t b;
  b.val[0] = vorrq_u8(vshlq_n_u8(v0, 2), vandq_u8(vshrq_n_u8(v1, 4), vdupq_n_u8(0x03)));
  b.val[1] = vorrq_u8(vshlq_n_u8(v1, 4), vandq_u8(vshrq_n_u8(v2, 2), vdupq_n_u8(0x0F)));
  b.val[2] = vorrq_u8(vshlq_n_u8(v2, 6), v3);
  vst3q_u8(o, b);
  return true;
}

// 64 symbols at a time: a line of the tool's layout as two overlapping
// steps, or any 64 bytes with no special byte. The scalar loop takes every
// spot where the text departs from that (a pad, breaks elsewhere), groups
// left open across blocks, and the last few bytes.
std::size_t neon_decode_block(b64_decoder& decoder, std::span<const std::uint8_t> text,
                              std::uint8_t* out) {
  value_tables k;
  for (int i = 0; i < 4; ++i) k.t[i] = table64(B64_DECODE_TABLE.data() + 64 * i);
  constexpr std::size_t LINE = CHARS_PER_LINE + 1, SECOND = CHARS_PER_LINE - 64;
  auto step = [&k](const u8*& p, u8*& o, const u8* end, const u8* room_end) {
    for (;;) {
      if (end - p < static_cast<std::ptrdiff_t>(LINE) ||
          room_end - o < static_cast<std::ptrdiff_t>(BYTES_PER_LINE))
        return false;
      if (p[CHARS_PER_LINE] == '\n' && decode64(p, o, k) &&
          decode64(p + SECOND, o + SECOND / 4 * 3, k)) {
        p += LINE;
        o += BYTES_PER_LINE;
        continue;
      }
      if (!decode64(p, o, k)) return true;  // the 64 bytes at p hold a special byte
      p += 64;
      o += 48;
    }
  };
  return drive_vector_decoder(decoder, text, out, step);
}

}  // namespace

const b64_kernel* b64_neon_kernel() {
  static constexpr b64_kernel NEON_KERNEL = {b64_kernel_name(b64_kernel_kind::neon), neon_encode_block, neon_decode_block};
  return &NEON_KERNEL;
}

#else

const b64_kernel* b64_neon_kernel() { return nullptr; }

#endif
