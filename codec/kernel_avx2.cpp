// The AVX2 kernel for x86-64. Only the functions marked B64_AVX2 use AVX2
// instructions; the rest of the program keeps running on any x86-64, and the
// kernel is offered only when the processor reports AVX2.
//
// Every constant here is computed from the symbol rules and checked at
// compile time against them, so the vector code cannot drift from the
// scalar reference.
#include "codec/kernel.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "codec/block.h"
#include "codec/tables.h"

#define B64_AVX2 __attribute__((target("avx2")))

namespace {

using u8 = std::uint8_t;
using table16 = std::array<u8, 16>;

// The vector paths below are laid out for this line shape: three 24-byte
// steps per line, the last overlapping the second.
static_assert(BYTES_PER_LINE == 54 && CHARS_PER_LINE == 72);

// ---- Encoding: 6-bit value to symbol ---------------------------------------
//
// A value v becomes v + shift[k], k being a class index built from two
// cheap vector operations: k = saturating(v - 51), or 13 for v < 26. Class 0
// holds 26..51, classes 1..12 the values 52..63 one by one, class 13 holds
// 0..25.
constexpr u8 ENC_REDUCE = 51;
constexpr u8 ENC_LOW = 26;
constexpr u8 ENC_LOW_CLASS = 13;

constexpr unsigned enc_class(unsigned v) {
  if (v < ENC_LOW) return ENC_LOW_CLASS;
  return v > ENC_REDUCE ? v - ENC_REDUCE : 0;
}

constexpr table16 ENC_SHIFT = [] {
  table16 t{};
  for (unsigned v = 0; v < 64; ++v) t[enc_class(v)] = static_cast<u8>(B64_ENCODE_TABLE[v] - v);
  return t;
}();

constexpr bool enc_shift_reproduces_alphabet() {
  for (unsigned v = 0; v < 64; ++v)
    if (static_cast<u8>(v + ENC_SHIFT[enc_class(v)]) != B64_ENCODE_TABLE[v]) return false;
  return true;
}
static_assert(enc_shift_reproduces_alphabet());

// ---- Decoding: any byte to its value ----------------------------------------
//
// The value of a byte c is c plus an offset that is constant over a few
// ranges. The high nibble picks a row; a row where the offset changes has a
// threshold, and bytes above it take the offset of the next row. The two
// alphabet symbols outside the letter and digit ranges are corrected by a
// table on the low nibble, and the pad is cleared.
constexpr u8 SYM62 = static_cast<u8>(b64_encode_symbol(62));
constexpr u8 SYM63 = static_cast<u8>(b64_encode_symbol(63));
constexpr u8 SYM_BIT = SYM62 ^ SYM63;  // c | SYM_BIT == SYM63 picks out both
static_assert((SYM_BIT & (SYM_BIT - 1)) == 0 && (SYM62 & SYM_BIT) == 0 && SYM_BIT < 16);

constexpr bool dec_exception(unsigned c) { return c == SYM62 || c == SYM63 || c == u8{PAD}; }
constexpr u8 dec_offset(unsigned c) { return static_cast<u8>(B64_DECODE_TABLE[c] - c); }

struct dec_rows {
  table16 threshold;  // signed compare; 0x7F: the row does not split
  table16 offset;     // by row, or by row + 1 above a threshold
  bool consistent;
};

constexpr dec_rows DEC_ROWS = [] {
  dec_rows r{{}, {}, true};
  u8 above[16]{};
  for (unsigned row = 0; row < 16; ++row) {
    r.threshold[row] = 0x7F;
    bool first = true, split = false;
    for (unsigned c = row * 16; c < row * 16 + 16; ++c) {
      if (dec_exception(c)) continue;
      const u8 off = dec_offset(c);
      if (first) {
        r.offset[row] = off;
        first = false;
      } else if (!split && off != r.offset[row]) {
        split = true;
        r.threshold[row] = static_cast<u8>(c - 1);
        above[row] = off;
      } else if (off != (split ? above[row] : r.offset[row])) {
        r.consistent = false;  // more than one change in a row
      }
    }
    if (split && row == 15) r.consistent = false;
  }
  for (unsigned row = 0; row < 15; ++row)
    if (r.threshold[row] != 0x7F && above[row] != r.offset[row + 1]) r.consistent = false;
  return r;
}();
static_assert(DEC_ROWS.consistent);

// What the range step gives, without the corrections; mirrors the vector code.
constexpr u8 dec_ranged(unsigned c) {
  const unsigned row = c >> 4;
  const bool above = static_cast<std::int8_t>(c) > static_cast<std::int8_t>(DEC_ROWS.threshold[row]);
  return static_cast<u8>(c + DEC_ROWS.offset[(row + above) & 15]);
}

constexpr table16 DEC_FIX = [] {
  table16 t{};
  t[SYM62 & 15] = static_cast<u8>(B64_DECODE_TABLE[SYM62] - dec_ranged(SYM62));
  t[SYM63 & 15] = static_cast<u8>(B64_DECODE_TABLE[SYM63] - dec_ranged(SYM63));
  return t;
}();

constexpr u8 dec_vector_value(unsigned c) {
  u8 v = dec_ranged(c);
  if ((c | SYM_BIT) == SYM63) v = static_cast<u8>(v + DEC_FIX[c & 15]);
  if (c == u8{PAD}) v = 0;
  return v;
}

constexpr bool dec_reproduces_table() {
  for (unsigned c = 0; c < 256; ++c)
    if (dec_vector_value(c) != B64_DECODE_TABLE[c]) return false;
  return true;
}
static_assert(dec_reproduces_table());

// Line breaks by one table lookup: each entry is the break with that low
// nibble, or a byte that no input with that nibble equals.
constexpr table16 BREAK_MATCH = [] {
  table16 t{};
  for (unsigned i = 0; i < 16; ++i) t[i] = 0xFF;
  t['\n' & 15] = '\n';
  t['\r' & 15] = '\r';
  return t;
}();

constexpr bool break_match_finds_breaks() {
  for (unsigned c = 0; c < 256; ++c) {
    const u8 looked_up = c & 0x80 ? 0 : BREAK_MATCH[c & 15];  // what a byte shuffle gives
    if ((looked_up == c) != b64_is_line_break(static_cast<u8>(c))) return false;
  }
  return true;
}
static_assert(break_match_finds_breaks());

constexpr std::array<bool, 256> SPECIAL = [] {
  std::array<bool, 256> t{};
  for (unsigned c = 0; c < 256; ++c) t[c] = b64_is_line_break(static_cast<u8>(c)) || c == u8{PAD};
  return t;
}();

// Loading 32 bytes from TAIL_MASK + 32 - f gives 0 before position f, 0xFF from it.
alignas(64) constexpr std::array<u8, 64> TAIL_MASK = [] {
  std::array<u8, 64> t{};
  for (unsigned i = 32; i < 64; ++i) t[i] = 0xFF;
  return t;
}();

B64_AVX2 inline __m256i lanes(const table16& t) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
}

// ---- Encoder ------------------------------------------------------------------

// 24 input bytes: 12 in each 128-bit lane, read without touching a byte
// outside [p, p + 24).
B64_AVX2 inline __m256i load24(const u8* p) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

struct enc_consts {
  __m256i spread, shift;
};

// 24 bytes (lanes as load24 leaves them) to 32 symbols.
B64_AVX2 inline __m256i encode24(__m256i in, const enc_consts& k) {
  // Each group of three bytes b0 b1 b2 becomes the 32-bit word b1 b0 b2 b1;
  // two multiplies then move each 6-bit field into its own byte.
  in = _mm256_shuffle_epi8(in, k.spread);
  const __m256i hi = _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0FC0FC00)),
                                        _mm256_set1_epi32(0x04000040));
  const __m256i lo = _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003F03F0)),
                                        _mm256_set1_epi32(0x01000010));
  const __m256i v = _mm256_or_si256(hi, lo);
  __m256i cls = _mm256_subs_epu8(v, _mm256_set1_epi8(ENC_REDUCE));
  const __m256i low = _mm256_cmpgt_epi8(_mm256_set1_epi8(ENC_LOW), v);
  cls = _mm256_or_si256(cls, _mm256_and_si256(low, _mm256_set1_epi8(ENC_LOW_CLASS)));
  return _mm256_add_epi8(v, _mm256_shuffle_epi8(k.shift, cls));
}

B64_AVX2 std::size_t avx2_encode_block(std::span<const std::uint8_t> in, std::uint8_t* out) {
  const enc_consts k = {
      _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                       5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14),
      lanes(ENC_SHIFT)};
  constexpr std::size_t LAST_IN = BYTES_PER_LINE - 24, LAST_OUT = CHARS_PER_LINE - 32;
  const u8* p = in.data();
  u8* o = out;
  const std::size_t lines = in.size() / BYTES_PER_LINE;
  for (std::size_t i = 0; i < lines; ++i) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), encode24(load24(p), k));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), encode24(load24(p + 24), k));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + LAST_OUT), encode24(load24(p + LAST_IN), k));
    o[CHARS_PER_LINE] = '\n';
    p += BYTES_PER_LINE;
    o += CHARS_PER_LINE + 1;
  }
  const std::size_t done = static_cast<std::size_t>(o - out);
  return done + scalar_encode_block(in.subspan(lines * BYTES_PER_LINE), o);
}


// ---- Decoder ------------------------------------------------------------------

struct dec_consts {
  __m256i threshold, offset, fix, breaks, pack, order;
};

// Each byte to its value; `pad` marks the pads, whose value is 0.
B64_AVX2 inline __m256i values(__m256i c, __m256i pad, const dec_consts& k) {
  const __m256i row = _mm256_and_si256(_mm256_srli_epi16(c, 4), _mm256_set1_epi8(0x0F));
  const __m256i above = _mm256_cmpgt_epi8(c, _mm256_shuffle_epi8(k.threshold, row));
  __m256i v = _mm256_add_epi8(c, _mm256_shuffle_epi8(k.offset, _mm256_sub_epi8(row, above)));
  const __m256i sym = _mm256_cmpeq_epi8(_mm256_or_si256(c, _mm256_set1_epi8(SYM_BIT)),
                                        _mm256_set1_epi8(static_cast<char>(SYM63)));
  v = _mm256_add_epi8(v, _mm256_and_si256(sym, _mm256_shuffle_epi8(k.fix, c)));
  return _mm256_andnot_si256(pad, v);
}

// Eight groups of values to 24 bytes at the front. Only the low six bits of
// the first three values reach the bytes, so they are masked and packed by
// multiply-adds; the fourth value enters the third byte whole, fallback bits
// above 63 included, by an OR.
B64_AVX2 inline __m256i join(__m256i v, const dec_consts& k) {
  __m256i w = _mm256_maddubs_epi16(_mm256_and_si256(v, _mm256_set1_epi8(0x3F)),
                                   _mm256_set1_epi32(0x01400140));
  w = _mm256_madd_epi16(w, _mm256_set1_epi32(0x00011000));
  w = _mm256_or_si256(w, _mm256_srli_epi32(v, 24));
  return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(w, k.pack), k.order);
}

B64_AVX2 inline __m256i load32(const u8* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The vector step takes 32 symbols at once from a text whose groups start
// at `p`: 32 bytes with no break or pad, or 33 or 34 bytes of which one
// break or two adjacent ones are squeezed out (the common line ends). Any
// other window decodes its whole groups before the first break or pad and
// leaves that spot to the scalar loop, which is the rule.
B64_AVX2 std::size_t avx2_decode_block(b64_decoder& decoder, std::span<const std::uint8_t> text,
                                       std::uint8_t* out) {
  const dec_consts k = {
      lanes(DEC_ROWS.threshold),
      lanes(DEC_ROWS.offset),
      lanes(DEC_FIX),
      lanes(BREAK_MATCH),
      _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                       2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1),
      _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7)};
  const u8* p = text.data();
  const u8* const end = p + text.size();
  u8* o = out;
  u8* const room_end = out + b64_decoded_room(text.size());
  for (;;) {
    if (decoder.count != 0) {  // a group left open by the last block or a break
      if (p == end) break;
      const std::size_t n = std::min<std::size_t>(4 - decoder.count, static_cast<std::size_t>(end - p));
      o += scalar_decode_block(decoder, {p, n}, o);
      p += n;
      continue;
    }
    if (end - p < 34 || room_end - o < 32) break;
    const __m256i c = load32(p);
    const __m256i brk = _mm256_cmpeq_epi8(c, _mm256_shuffle_epi8(k.breaks, c));
    const __m256i pad = _mm256_cmpeq_epi8(c, _mm256_set1_epi8(PAD));
    const unsigned special = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(brk, pad)));
    if (special == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), join(values(c, pad, k), k));
      p += 32;
      o += 24;
      continue;
    }
    const unsigned first = static_cast<unsigned>(__builtin_ctz(special));
    const unsigned rest = special >> first;
    if ((rest == 1 || rest == 3) && _mm256_movemask_epi8(pad) == 0) {
      const unsigned gone = rest == 1 ? 1 : 2;
      if (!SPECIAL[p[32]] && (gone == 1 || !SPECIAL[p[33]])) {
        const __m256i from = load32(TAIL_MASK.data() + 32 - first);
        const __m256i squeezed = _mm256_blendv_epi8(c, load32(p + gone), from);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o),
                            join(values(squeezed, _mm256_setzero_si256(), k), k));
        p += 32 + gone;
        o += 24;
        continue;
      }
    }
    const unsigned groups = first / 4;
    if (groups > 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), join(values(c, pad, k), k));
      p += 4 * groups;
      o += 3 * groups;
    }
    if (first % 4 == 0 && b64_is_line_break(*p)) {
      while (p < end && b64_is_line_break(*p)) ++p;
      continue;
    }
    // A pad, or a break inside a group.
    o += scalar_decode_block(decoder, {p, 4}, o);
    p += 4;
  }
  const std::size_t done = static_cast<std::size_t>(o - out);
  return done + scalar_decode_block(decoder, {p, static_cast<std::size_t>(end - p)}, o);
}

}  // namespace

const b64_kernel* b64_avx2_kernel() {
  static constexpr b64_kernel AVX2_KERNEL = {"avx2", avx2_encode_block, avx2_decode_block};
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? &AVX2_KERNEL : nullptr;
}

#else

const b64_kernel* b64_avx2_kernel() { return nullptr; }

#endif
