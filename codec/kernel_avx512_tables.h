// The tables of the AVX-512 kernel (codec/kernel_avx512.cpp), apart from its
// intrinsics: where each 64-byte vector of a run of whole lines reads and
// writes, the byte permutations and bit-field shifts that encode it, and the
// value tables that decode it. Everything is computed here from the line
// shape and the symbol rules, and proved at compile time: the encoder's
// permute and shift controls by tracing every bit of every lane back to the
// input bit it must come from, the decoder's tables over all 256 bytes, its
// packing by a model of the multiply-adds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/base64.h"
#include "codec/line_layout.h"
#include "codec/tables.h"

namespace avx512 {

using u8 = std::uint8_t;
using lane_mask = std::uint64_t;  // one bit per byte of a vector, lane 0 lowest

inline constexpr std::size_t VECTOR = 64;
inline constexpr std::size_t VECTOR_GROUPS = VECTOR / 4;
inline constexpr std::size_t VECTOR_BYTES = VECTOR_GROUPS * 3;  // 48: what 64 symbols stand for

// The lanes below n.
constexpr lane_mask lanes_below(std::size_t n) {
  return n >= VECTOR ? ~lane_mask{0} : (lane_mask{1} << n) - 1;
}

// ---- Runs of whole lines ------------------------------------------------------
//
// Both directions convert runs of whole lines of the tool's layout in steps
// of fixed shape. The wide step is the fewest lines whose symbols fill
// whole vectors (8 lines of 72 are 576 symbols, 9 vectors); a one-line step
// takes runs shorter than that, its two vectors overlapping. The encoder's
// widest step is the fewest lines whose text, line feeds included, fills
// whole vectors (64 lines of 73 bytes, 73 vectors), which it stores from a
// 64-byte boundary of memory on, whole cache lines at a time.

constexpr std::size_t lines_filling_vectors() {
  std::size_t lines = 1;
  while (lines * CHARS_PER_LINE % VECTOR != 0) ++lines;
  return lines;
}
inline constexpr std::size_t WIDE_LINES = lines_filling_vectors();

constexpr std::size_t lines_filling_text_vectors() {
  std::size_t lines = 1;
  while (lines * LINE_SIZE % VECTOR != 0) ++lines;
  return lines;
}
inline constexpr std::size_t ALIGNED_LINES = lines_filling_text_vectors();

// The inverse of a line's length modulo 64: it is odd, so one of any 64
// line starts falls on a 64-byte boundary of memory, the one
// gap · LINE_SIZE_INVERSE lines on from text `gap` bytes short of one.
static_assert(LINE_SIZE % 2 == 1);
inline constexpr std::size_t LINE_SIZE_INVERSE = [] {
  std::size_t inverse = 1;
  while (inverse * LINE_SIZE % VECTOR != 1) ++inverse;
  return inverse;
}();

// Vectors over n bytes: every 64 from the start, the last one moved back to
// end at n where n is no multiple of 64 (it then overlaps the one before).
constexpr std::size_t vectors_over(std::size_t n) { return (n + VECTOR - 1) / VECTOR; }
constexpr std::size_t vector_at(std::size_t i, std::size_t n) {
  return i * VECTOR + VECTOR <= n ? i * VECTOR : n - VECTOR;
}

// Within a run of whole lines of text (b64_text_offset goes the other way):
// whether text offset t holds a line feed, and which symbol stands there.
constexpr bool is_line_end(std::size_t t) { return t % LINE_SIZE == CHARS_PER_LINE; }
constexpr std::size_t symbol_of_text(std::size_t t) {
  return t / LINE_SIZE * CHARS_PER_LINE + t % LINE_SIZE;
}

// ---- Encoder: 64 bytes of text from the input they stand for ------------------
//
// After Muła and Lemire, "Base64 encoding and decoding at almost the speed
// of a memory copy" (2019): a byte permute (VPERMB) gathers into each
// 64-bit word the input bytes its eight symbols come from, a multishift
// (VPMULTISHIFTQB) cuts each symbol's six bits out into its own byte, and a
// second VPERMB over the 64 symbols looks them up (it reads only the low six
// bits of each index, so the two bits above need no mask). Here each vector
// is a stretch of the text itself, line feeds included, so its words start
// at any symbol of a group, and the lanes of line feeds take "\n" from the
// lookup's merge mask.
//
// The input is a bit stream, each byte most significant bit first; symbol s
// is stream bits 6s..6s+5. A word whose first needed byte is input byte q
// holds bytes q, q+1, ..., q+7 from its top byte down, so stream bit 8q + t
// lands on bit 63 - t and every symbol's field is a run of six bits:
//
//   word bit   63 ........ 56 | 55 ........ 48 | ... | 7 ......... 0
//   holds      input byte q   | input byte q+1 | ... | input byte q+7
//   symbol at stream bits t..t+5 (from 8q)  ->  word bits 58-t .. 63-t,
//   multishift control 58 - t.
//
// The eight symbols of a word need at most seven bytes, so every field fits.

struct enc_vector {
  alignas(VECTOR) std::array<u8, VECTOR> gather;  // VPERMB index into the loaded bytes
  alignas(VECTOR) std::array<u8, VECTOR> shift;   // VPMULTISHIFTQB control per lane
  std::size_t out_at;                             // where the vector is stored, in the step's text
  std::size_t in_at;     // where its 64 bytes are loaded, in the step's input
  lane_mask in_lanes;    // the lanes loaded: fewer where the step's input is shorter
  lane_mask line_feeds;  // the lanes that hold a line feed
};

template <std::size_t LINES>
struct enc_layout {
  static constexpr std::size_t IN = LINES * BYTES_PER_LINE;
  static constexpr std::size_t OUT = LINES * LINE_SIZE;
  static constexpr std::size_t COUNT = vectors_over(OUT);
  std::array<enc_vector, COUNT> vectors;
};

// The first input byte of symbol s.
constexpr std::size_t first_byte(std::size_t s) { return 6 * s / 8; }

template <std::size_t LINES>
constexpr enc_layout<LINES> make_enc_layout() {
  using L = enc_layout<LINES>;
  enc_layout<LINES> l{};
  for (std::size_t j = 0; j < L::COUNT; ++j) {
    enc_vector& e = l.vectors[j];
    e.out_at = vector_at(j, L::OUT);
    std::size_t lo = L::IN;
    for (std::size_t lane = 0; lane < VECTOR; ++lane) {
      const std::size_t t = e.out_at + lane;
      if (is_line_end(t))
        e.line_feeds |= lane_mask{1} << lane;
      else if (first_byte(symbol_of_text(t)) < lo)
        lo = first_byte(symbol_of_text(t));
    }
    e.in_at = L::IN <= VECTOR ? 0 : (lo < L::IN - VECTOR ? lo : L::IN - VECTOR);
    e.in_lanes = lanes_below(L::IN - e.in_at);
    for (std::size_t word = 0; word < VECTOR / 8; ++word) {
      std::size_t q = L::IN;  // the word's first needed byte
      for (std::size_t b = 0; b < 8; ++b) {
        const std::size_t t = e.out_at + 8 * word + b;
        if (!is_line_end(t) && first_byte(symbol_of_text(t)) < q) q = first_byte(symbol_of_text(t));
      }
      for (std::size_t b = 0; b < 8; ++b) {
        // Word byte b holds input byte q + 7 - b; a byte past what was
        // loaded is needed by no symbol and repeats byte q.
        const std::size_t src = q + 7 - b;
        e.gather[8 * word + b] =
            static_cast<u8>((src - e.in_at < VECTOR && src < L::IN ? src : q) - e.in_at);
        const std::size_t t = e.out_at + 8 * word + b;
        if (!is_line_end(t))
          e.shift[8 * word + b] = static_cast<u8>(58 - (6 * symbol_of_text(t) - 8 * q));
      }
    }
  }
  return l;
}

// The proof: each of the six low bits that the multishift leaves in a
// symbol lane, traced back through the multishift and the permute to the
// loaded bytes, is the input bit the symbol needs; every load stays inside
// the step's input; the line feeds are exactly the text's; the stores cover
// the step's text.
template <std::size_t LINES>
constexpr bool enc_layout_is_exact(const enc_layout<LINES>& l) {
  using L = enc_layout<LINES>;
  for (std::size_t j = 0; j < L::COUNT; ++j) {
    const enc_vector& e = l.vectors[j];
    if (e.out_at + VECTOR > L::OUT) return false;
    if (j > 0 && e.out_at > l.vectors[j - 1].out_at + VECTOR) return false;  // a gap
    if (e.in_at + 64 - static_cast<std::size_t>(__builtin_clzll(e.in_lanes)) > L::IN) return false;
    for (std::size_t lane = 0; lane < VECTOR; ++lane) {
      const std::size_t t = e.out_at + lane;
      if (((e.line_feeds >> lane) & 1) != is_line_end(t)) return false;
      if (is_line_end(t)) continue;
      const std::size_t s = symbol_of_text(t);
      if (e.shift[lane] > 58) return false;  // a field that would wrap round the word
      for (std::size_t r = 0; r < 6; ++r) {
        const std::size_t word_bit = (e.shift[lane] + r) % 64;
        const std::size_t from_lane = lane / 8 * 8 + word_bit / 8;
        const std::size_t loaded = e.gather[from_lane] % VECTOR;
        if (((e.in_lanes >> loaded) & 1) == 0) return false;
        const std::size_t stream_bit = 8 * (e.in_at + loaded) + 7 - word_bit % 8;
        if (stream_bit != 6 * s + 5 - r) return false;
      }
    }
  }
  return l.vectors[0].out_at == 0 && l.vectors[L::COUNT - 1].out_at + VECTOR == L::OUT;
}

inline constexpr enc_layout<WIDE_LINES> ENC_WIDE = make_enc_layout<WIDE_LINES>();
inline constexpr enc_layout<1> ENC_LINE = make_enc_layout<1>();
inline constexpr enc_layout<ALIGNED_LINES> ENC_ALIGNED = make_enc_layout<ALIGNED_LINES>();
static_assert(enc_layout_is_exact(ENC_WIDE));
static_assert(enc_layout_is_exact(ENC_ALIGNED));
static_assert(enc_layout_is_exact(ENC_LINE));

// The lookup takes the symbols as they are; VPERMB reads the low six bits.
static_assert(B64_ENCODE_TABLE.size() == VECTOR);

// ---- Decoder: values of bytes ---------------------------------------------------
//
// A two-table byte permute (VPERMI2B) looks up the 128 entries below 0x80.
// Bytes from 0x80 up decode to themselves, so the exact lookup keeps them
// (the permute's merge mask leaves those lanes as they were loaded).
//
// The fast lookup, for runs of lines that hold nothing but symbols, gives
// the value of each symbol of the alphabet (0..63, top bit clear) and
// DEC_NO_SYMBOL for every other byte below 0x80; ORed with the byte itself
// the top bit then shows any byte that is not a symbol, 0x80 and above
// included. Its values below 64 also let the packing skip the masks that
// fallback values need.

inline constexpr u8 DEC_NO_SYMBOL = 0x80;

constexpr bool is_symbol(unsigned c) {
  const u8 v = B64_DECODE_TABLE[c];
  return v < 64 && B64_ENCODE_TABLE[v] == c;
}

struct dec_lookup {
  alignas(VECTOR) std::array<u8, 2 * VECTOR> entries;
};

inline constexpr dec_lookup DEC_EXACT = [] {
  dec_lookup t{};
  for (unsigned c = 0; c < 2 * VECTOR; ++c) t.entries[c] = B64_DECODE_TABLE[c];
  return t;
}();

inline constexpr dec_lookup DEC_FAST = [] {
  dec_lookup t{};
  for (unsigned c = 0; c < 2 * VECTOR; ++c)
    t.entries[c] = is_symbol(c) ? B64_DECODE_TABLE[c] : DEC_NO_SYMBOL;
  return t;
}();

constexpr bool dec_lookups_are_exact() {
  for (unsigned c = 0; c < 256; ++c) {
    // The exact lookup: the table below 0x80, the byte itself from there.
    const u8 exact = c < 2 * VECTOR ? DEC_EXACT.entries[c] : static_cast<u8>(c);
    if (exact != B64_DECODE_TABLE[c]) return false;
    // The fast lookup indexes with the low seven bits; the top bit of
    // value | byte is clear exactly for the symbols, whose value it gives.
    const u8 fast = DEC_FAST.entries[c % (2 * VECTOR)];
    const bool accepted = ((fast | c) & 0x80) == 0;
    if (accepted != is_symbol(c)) return false;
    if (accepted &&
        (fast != B64_DECODE_TABLE[c] || fast >= 64 || b64_is_break_or_pad(static_cast<u8>(c))))
      return false;
  }
  return true;
}
static_assert(dec_lookups_are_exact());

// ---- Decoder: values to bytes ---------------------------------------------------
//
// After Muła and Lemire (2019): two multiply-adds join each 32-bit group of
// four values, and a VPERMB gathers the three bytes of every group to the
// front.
//
//   lanes (one group)  v0 | v1 | v2 | v3              each 6 bits in use
//   VPMADDUBSW by (64, 1) pairs:
//     16-bit words     v0·64 + v1 | v2·64 + v3        12 bits each
//   VPMADDWD by (4096, 1):
//     32-bit word      v0 v1 v2 v3 as bits 23..0      = byte0 byte1 byte2
//     bytes in memory  byte2 | byte1 | byte0 | 0
//   VPERMB DEC_PACK:   16 groups of byte0 byte1 byte2 in lanes 0..47
//
// Fallback values may exceed 63: the exact path keeps the low six bits of
// each for the multiply-adds and then ORs the fourth value in whole, as the
// group rule has it (VPSRLD by 24 brings it to the group's low byte).

inline constexpr std::int8_t DEC_PAIR_HIGH = 1 << 6, DEC_PAIR_LOW = 1;
inline constexpr std::int16_t DEC_QUAD_HIGH = 1 << 12, DEC_QUAD_LOW = 1;
inline constexpr std::uint32_t DEC_PAIRS = static_cast<u8>(DEC_PAIR_HIGH) | DEC_PAIR_LOW << 8 |
                                           static_cast<u8>(DEC_PAIR_HIGH) << 16 |
                                           static_cast<std::uint32_t>(DEC_PAIR_LOW) << 24;
inline constexpr std::uint32_t DEC_QUADS =
    static_cast<std::uint16_t>(DEC_QUAD_HIGH) | static_cast<std::uint32_t>(DEC_QUAD_LOW) << 16;

struct dec_pack {
  alignas(VECTOR) std::array<u8, VECTOR> index;
};

// Byte m of group k (m = 0, 1, 2) sits at byte 2 - m of the group's word.
inline constexpr dec_pack DEC_PACK = [] {
  dec_pack t{};
  for (std::size_t k = 0; k < VECTOR_GROUPS; ++k)
    for (std::size_t m = 0; m < 3; ++m) t.index[3 * k + m] = static_cast<u8>(4 * k + 2 - m);
  return t;
}();

// What the steps above leave for one group, in the order of the vector code.
constexpr b64_octets model_join(std::size_t k, const u8 (&v)[4], bool exact) {
  u8 in[4];
  for (int i = 0; i < 4; ++i) in[i] = exact ? static_cast<u8>(v[i] & 0x3F) : v[i];
  const int w0 = in[0] * DEC_PAIR_HIGH + in[1] * DEC_PAIR_LOW;  // VPMADDUBSW
  const int w1 = in[2] * DEC_PAIR_HIGH + in[3] * DEC_PAIR_LOW;
  if (w0 > 32767 || w1 > 32767) return {};  // it would saturate
  std::uint32_t word = static_cast<std::uint32_t>(w0 * DEC_QUAD_HIGH + w1 * DEC_QUAD_LOW);
  if (exact) word |= v[3];  // VPSRLD 24 of the loaded values, ORed in
  b64_octets out{};
  for (std::size_t m = 0; m < 3; ++m) {
    const std::size_t from = DEC_PACK.index[3 * k + m];
    if (from / 4 != k) return {};
    out.bytes[m] = static_cast<u8>(word >> (8 * (from % 4)));
  }
  return out;
}

constexpr bool same(const b64_octets& a, const b64_octets& b) {
  return a.bytes[0] == b.bytes[0] && a.bytes[1] == b.bytes[1] && a.bytes[2] == b.bytes[2];
}

// Every value at each position, beside values with all bits clear and all
// set (the join is bitwise, so that shows each bit's path); the fast path
// for values below 64, the exact one for all. Each group of the vector
// gathers its bytes as the first does, from its own word.
constexpr bool dec_packing_is_exact() {
  for (int at = 0; at < 4; ++at)
    for (unsigned x = 0; x < 256; ++x)
      for (const u8 rest : {u8{0}, u8{0xFF}}) {
        u8 v[4] = {rest, rest, rest, rest};
        v[at] = static_cast<u8>(x);
        if (!same(model_join(0, v, true), b64_join(v[0], v[1], v[2], v[3]))) return false;
        for (u8& value : v) value &= 0x3F;
        if (!same(model_join(0, v, false), b64_join(v[0], v[1], v[2], v[3]))) return false;
      }
  for (std::size_t k = 0; k < VECTOR_GROUPS; ++k)
    for (std::size_t m = 0; m < 3; ++m)
      if (DEC_PACK.index[3 * k + m] != 4 * k + DEC_PACK.index[m]) return false;
  return true;
}
static_assert(dec_packing_is_exact());

// ---- Decoder: windows of 64 symbols over a run of whole lines -------------------
//
// Window i takes the 64 symbols from symbol 64i (the last one moved back to
// end with the run). Where a line feed falls inside, the lanes after it are
// loaded again one byte further on, a merge-masked load over the first:
//
//   text      s0 s1 ... s7 \n s8 ... s62         (a window 65 bytes long)
//   load at   s0 s1 ... s7 \n s8 ... s61
//   load at+1 (             s8 ... s62)          lanes `shifted` only
//   window    s0 s1 ... s7 s8 ... s62

struct dec_window {
  std::size_t text_at;  // where its first symbol stands in the step's text
  std::size_t out_at;   // where its 48 bytes go
  lane_mask shifted;    // lanes after a line feed
};

template <std::size_t LINES>
struct dec_layout {
  static constexpr std::size_t TEXT = LINES * LINE_SIZE;
  static constexpr std::size_t SYMBOLS = LINES * CHARS_PER_LINE;
  static constexpr std::size_t OUT = LINES * BYTES_PER_LINE;
  static constexpr std::size_t COUNT = vectors_over(SYMBOLS);
  std::array<dec_window, COUNT> windows;
};

template <std::size_t LINES>
constexpr dec_layout<LINES> make_dec_layout() {
  using L = dec_layout<LINES>;
  dec_layout<LINES> l{};
  for (std::size_t i = 0; i < L::COUNT; ++i) {
    const std::size_t first = vector_at(i, L::SYMBOLS);
    dec_window& w = l.windows[i];
    w.text_at = b64_text_offset(first);
    w.out_at = first / 4 * 3;
    for (std::size_t lane = 0; lane < VECTOR; ++lane)
      if (b64_text_offset(first + lane) == w.text_at + lane + 1) w.shifted |= lane_mask{1} << lane;
  }
  return l;
}

// Each window starts a group; each lane is at its symbol, one byte on at
// most; both loads stay inside the step's text; the windows' bytes cover the
// step's output.
template <std::size_t LINES>
constexpr bool dec_layout_is_exact(const dec_layout<LINES>& l) {
  using L = dec_layout<LINES>;
  std::size_t covered = 0;
  for (std::size_t i = 0; i < L::COUNT; ++i) {
    const dec_window& w = l.windows[i];
    const std::size_t first = symbol_of_text(w.text_at);
    if (is_line_end(w.text_at) || first % 4 != 0 || w.out_at != first / 4 * 3) return false;
    for (std::size_t lane = 0; lane < VECTOR; ++lane) {
      const std::size_t at = w.text_at + lane + ((w.shifted >> lane) & 1);
      if (is_line_end(at) || symbol_of_text(at) != first + lane || at >= L::TEXT) return false;
    }
    if (w.text_at + VECTOR > L::TEXT || w.out_at > covered) return false;
    covered = w.out_at + VECTOR_BYTES;
  }
  return covered == L::OUT;
}

inline constexpr dec_layout<WIDE_LINES> DEC_WIDE = make_dec_layout<WIDE_LINES>();
inline constexpr dec_layout<1> DEC_LINE = make_dec_layout<1>();
static_assert(dec_layout_is_exact(DEC_WIDE));
static_assert(dec_layout_is_exact(DEC_LINE));

}  // namespace avx512
