// The AVX2 kernel for x86-64. Only the functions marked B64_AVX2 use AVX2
// instructions; the rest of the program keeps running on any x86-64, and the
// kernel is offered only when the processor reports AVX2.
//
// Every table here is computed from the symbol rules and checked at compile
// time against them, for all 64 values and all 256 bytes, so the vector code
// cannot drift from the scalar reference.
#include "codec/kernel.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <array>

#include "codec/block.h"
#include "codec/tables.h"

#define B64_AVX2 __attribute__((target("avx2")))

namespace {

using u8 = std::uint8_t;
using table16 = std::array<u8, 16>;

// The encoder is laid out for this line shape: three 24-byte steps per
// line, the last overlapping the second.
static_assert(BYTES_PER_LINE == 54 && CHARS_PER_LINE == 72);

// What a 16-byte table lookup (pshufb) gives for index byte i.
constexpr u8 lookup(const table16& t, unsigned i) { return i & 0x80 ? 0 : t[i & 15]; }

// ---- Encoding: 6-bit value to symbol ---------------------------------------
//
// A value v becomes v + shift[k]. The class k takes three vector operations:
// saturating(v - 51) + (v > 25), which puts 0..25 in class 0, 26..51 in
// class 1 and each of 52..63 in a class of its own.
constexpr u8 ENC_LAST_LETTER = 51;
constexpr u8 ENC_LAST_CAPITAL = 25;

constexpr unsigned enc_class(unsigned v) {
  return (v > ENC_LAST_LETTER ? v - ENC_LAST_LETTER : 0) + (v > ENC_LAST_CAPITAL);
}

constexpr table16 ENC_SHIFT = [] {
  table16 t{};
  for (unsigned v = 0; v < 64; ++v) t[enc_class(v)] = static_cast<u8>(B64_ENCODE_TABLE[v] - v);
  return t;
}();

constexpr bool enc_shift_reproduces_alphabet() {
  for (unsigned v = 0; v < 64; ++v)
    if (enc_class(v) > 15 || static_cast<u8>(v + ENC_SHIFT[enc_class(v)]) != B64_ENCODE_TABLE[v])
      return false;
  return true;
}
static_assert(enc_shift_reproduces_alphabet());

// ---- Decoding: byte to value ------------------------------------------------
//
// The value of a byte c is c plus an offset that is constant over a few
// ranges. The high nibble picks a row and the row a slot of offsets; a row
// where the offset changes has a threshold, and bytes above it take the
// offset of the next slot. One symbol falls outside that pattern and is
// corrected by a compare. The pad, CR and LF never reach the vector step,
// which stops at them.
//
// The rows that hold those special bytes split before them into slots of
// their own, marked, so that the slot of each byte also tells whether it
// may be special: a cheap test for runs of lines, which fall back to the
// exact one when a mark shows.
constexpr u8 SYM62 = static_cast<u8>(b64_encode_symbol(62));

constexpr bool special(unsigned c) { return b64_is_special(static_cast<u8>(c)); }
constexpr u8 dec_offset(unsigned c) { return static_cast<u8>(B64_DECODE_TABLE[c] - c); }

struct dec_rows {
  table16 slot;       // of each row
  table16 threshold;  // for a signed compare; 0x7F: the row does not split
  table16 offset;     // by slot
  table16 marked;     // by slot: 0xFF where special bytes may fall
  bool consistent;
};

constexpr dec_rows DEC_ROWS = [] {
  dec_rows r{{}, {}, {}, {}, true};
  unsigned slots = 0;
  for (unsigned row = 0; row < 16; ++row) {
    // The row's offset below its threshold and, if it splits, above it.
    r.threshold[row] = 0x7F;
    u8 below = 0, above = 0;
    bool first = true, split = false;
    unsigned first_special = 256;
    for (unsigned c = row * 16; c < row * 16 + 16; ++c) {
      if (special(c) && first_special == 256) first_special = c;
      if (special(c) || c == SYM62) continue;
      const u8 off = dec_offset(c);
      if (first) {
        below = off;
        first = false;
      } else if (!split && off != below) {
        split = true;
        r.threshold[row] = static_cast<u8>(c - 1);
        above = off;
      } else if (off != (split ? above : below)) {
        r.consistent = false;  // more than one change in a row
      }
    }
    const bool mark = first_special != 256;
    if (mark && !split) {  // split just before the first special byte
      split = true;
      r.threshold[row] = static_cast<u8>(first_special - 1);
      above = below;
    }
    if (mark && first_special <= r.threshold[row]) r.consistent = false;
    // Reuse the last slot, or the one before it, where offsets and marks agree.
    const auto fits = [&](unsigned s) {
      if (s >= slots || r.offset[s] != below || r.marked[s] != 0) return false;
      if (!split) return true;
      if (s + 1 == slots) return true;
      return r.offset[s + 1] == above && r.marked[s + 1] == (mark ? 0xFF : 0);
    };
    unsigned s = slots;
    if (slots > 1 && fits(slots - 2)) s = slots - 2;
    if (slots > 0 && fits(slots - 1)) s = slots - 1;
    if (s == slots) r.offset[slots++] = below;
    if (split && s + 1 == slots) {
      r.marked[slots] = mark ? 0xFF : 0;
      r.offset[slots++] = above;
    }
    r.slot[row] = static_cast<u8>(s);
    if (slots > 16) r.consistent = false;
  }
  return r;
}();
static_assert(DEC_ROWS.consistent);

constexpr unsigned dec_slot(unsigned c) {
  const unsigned row = c >> 4;
  const bool above =
      static_cast<std::int8_t>(c) > static_cast<std::int8_t>(DEC_ROWS.threshold[row]);
  return (DEC_ROWS.slot[row] + above) & 15;
}

// The range step alone; mirrors the vector code.
constexpr u8 dec_ranged(unsigned c) { return static_cast<u8>(c + DEC_ROWS.offset[dec_slot(c)]); }

constexpr bool marks_cover_specials() {
  for (unsigned c = 0; c < 256; ++c)
    if (special(c) && DEC_ROWS.marked[dec_slot(c)] == 0) return false;
  return true;
}
static_assert(marks_cover_specials());

constexpr u8 DEC_FIX62 = static_cast<u8>(B64_DECODE_TABLE[SYM62] - dec_ranged(SYM62));

constexpr bool dec_reproduces_table() {
  for (unsigned c = 0; c < 256; ++c) {
    if (special(c)) continue;
    const u8 v = static_cast<u8>(dec_ranged(c) + (c == SYM62 ? DEC_FIX62 : 0));
    if (v != B64_DECODE_TABLE[c]) return false;
  }
  return true;
}
static_assert(dec_reproduces_table());

// The bytes the vector step stops at, found by two lookups: each special
// byte owns a bit, set in the entry of its low nibble and of its high one.
struct special_tables {
  table16 low, high;
};

constexpr special_tables SPECIAL_BITS = [] {
  special_tables t{};
  unsigned bit = 1;
  for (unsigned c = 0; c < 128; ++c) {
    if (!special(c)) continue;
    t.low[c & 15] = static_cast<u8>(t.low[c & 15] | bit);
    t.high[c >> 4] = static_cast<u8>(t.high[c >> 4] | bit);
    bit <<= 1;
  }
  return t;
}();

constexpr bool special_bits_find_specials() {
  for (unsigned c = 0; c < 256; ++c)
    if (((lookup(SPECIAL_BITS.low, c) & SPECIAL_BITS.high[c >> 4]) != 0) != special(c))
      return false;
  return true;
}
static_assert(special_bits_find_specials());

constexpr std::array<bool, 256> SPECIAL = [] {
  std::array<bool, 256> t{};
  for (unsigned c = 0; c < 256; ++c) t[c] = special(c);
  return t;
}();

// 32 bytes loaded from TAIL_MASK + 32 - f: 0 before position f, 0xFF from it.
alignas(64) constexpr std::array<u8, 64> TAIL_MASK = [] {
  std::array<u8, 64> t{};
  for (unsigned i = 32; i < 64; ++i) t[i] = 0xFF;
  return t;
}();

B64_AVX2 inline __m256i lanes(const table16& t) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
}

B64_AVX2 inline __m256i load32(const u8* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

B64_AVX2 inline void store32(u8* o, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
}

// ---- Encoder ------------------------------------------------------------------

struct enc_consts {
  __m256i spread_inside, spread_edge, shift;
};

// 24 input bytes, 12 to a 128-bit lane. Inside a block one load from p - 4
// puts them at bytes 4..15 of the low lane and 0..11 of the high one; at the
// edges of a block two loads read nothing outside [p, p + 24).
B64_AVX2 inline __m256i load24_inside(const u8* p) { return load32(p - 4); }

B64_AVX2 inline __m256i load24_edge(const u8* p) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// 24 bytes to 32 symbols; `spread` fits the lane layout of the load.
B64_AVX2 inline __m256i encode24(__m256i in, __m256i spread, __m256i shift) {
  // Each group of three bytes b0 b1 b2 becomes the 32-bit word b1 b0 b2 b1;
  // two multiplies then move each 6-bit field into its own byte.
  in = _mm256_shuffle_epi8(in, spread);
  const __m256i hi = _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0FC0FC00)),
                                        _mm256_set1_epi32(0x04000040));
  const __m256i lo = _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003F03F0)),
                                        _mm256_set1_epi32(0x01000010));
  const __m256i v = _mm256_or_si256(hi, lo);
  const __m256i cls = _mm256_sub_epi8(_mm256_subs_epu8(v, _mm256_set1_epi8(ENC_LAST_LETTER)),
                                      _mm256_cmpgt_epi8(v, _mm256_set1_epi8(ENC_LAST_CAPITAL)));
  return _mm256_add_epi8(v, _mm256_shuffle_epi8(shift, cls));
}

template <bool inside>
B64_AVX2 inline void encode_line(const u8* p, u8* o, const enc_consts& k) {
  constexpr std::size_t LAST_IN = BYTES_PER_LINE - 24, LAST_OUT = CHARS_PER_LINE - 32;
  const __m256i spread = inside ? k.spread_inside : k.spread_edge;
  const auto load = inside ? load24_inside : load24_edge;
  store32(o, encode24(load(p), spread, k.shift));
  store32(o + 32, encode24(load(p + 24), spread, k.shift));
  store32(o + LAST_OUT, encode24(load(p + LAST_IN), spread, k.shift));
  o[CHARS_PER_LINE] = '\n';
}

// Four lines inside a block: 216 bytes are nine steps of 24, whose 32
// symbols go straight to their places. Three steps hold a line end after 8,
// 16 and 24 of their symbols: their vector is stored one byte on, then its
// front again in place, then the line feed.
B64_AVX2 inline __m256i step4(const u8* p, int i, const enc_consts& k) {
  return encode24(load24_inside(p + 24 * i), k.spread_inside, k.shift);
}

B64_AVX2 inline void encode_lines4(const u8* p, u8* o, const enc_consts& k) {
  static_assert(4 * BYTES_PER_LINE == 9 * 24 && 4 * (CHARS_PER_LINE + 1) == 9 * 32 + 4);
  store32(o, step4(p, 0, k));
  store32(o + 32, step4(p, 1, k));
  const __m256i v2 = step4(p, 2, k);  // line end after 8 symbols
  store32(o + 65, v2);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 64), _mm256_castsi256_si128(v2));
  o[72] = '\n';
  store32(o + 97, step4(p, 3, k));
  const __m256i v4 = step4(p, 4, k);  // after 16
  store32(o + 130, v4);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 129), _mm256_castsi256_si128(v4));
  o[145] = '\n';
  store32(o + 162, step4(p, 5, k));
  const __m256i v6 = step4(p, 6, k);  // after 24
  store32(o + 195, v6);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 194), _mm256_castsi256_si128(v6));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 210), _mm256_extracti128_si256(v6, 1));
  o[218] = '\n';
  store32(o + 227, step4(p, 7, k));
  store32(o + 259, step4(p, 8, k));
  o[291] = '\n';
}

// Whole lines straight into the output, line feeds included; the scalar
// loop writes what follows the last whole line.
B64_AVX2 std::size_t avx2_encode_block(std::span<const std::uint8_t> in, std::uint8_t* out) {
  const enc_consts k = {_mm256_setr_epi8(5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14,  //
                                         1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10),
                        _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                         5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14),
                        lanes(ENC_SHIFT)};
  constexpr std::size_t LINE_OUT = CHARS_PER_LINE + 1;
  const u8* p = in.data();
  const u8* const end = p + in.size();
  u8* o = out;
  std::size_t lines = in.size() / BYTES_PER_LINE;
  // The first line with loads that stay inside the block: a step inside
  // reads 4 bytes before its input and 4 after it.
  if (lines > 0) {
    encode_line<false>(p, o, k);
    p += BYTES_PER_LINE;
    o += LINE_OUT;
    --lines;
  }
  for (; lines >= 4 && end - p >= static_cast<std::ptrdiff_t>(4 * BYTES_PER_LINE + 4); lines -= 4) {
    encode_lines4(p, o, k);
    p += 4 * BYTES_PER_LINE;
    o += 4 * LINE_OUT;
  }
  for (; lines > 0; --lines, p += BYTES_PER_LINE, o += LINE_OUT) {
    if (end - p >= static_cast<std::ptrdiff_t>(BYTES_PER_LINE + 4))
      encode_line<true>(p, o, k);
    else
      encode_line<false>(p, o, k);
  }
  const std::size_t done = static_cast<std::size_t>(o - out);
  return done + scalar_encode_block({p, static_cast<std::size_t>(end - p)}, o);
}

// ---- Decoder ------------------------------------------------------------------

struct dec_consts {
  __m256i slot, threshold, offset, marked, special_low, special_high, pack;
};

// Values of 32 bytes none of which is special; `row` holds their high
// nibbles. `slot` receives each byte's slot.
B64_AVX2 inline __m256i values(__m256i c, __m256i row, __m256i& slot, const dec_consts& k) {
  const __m256i above = _mm256_cmpgt_epi8(c, _mm256_shuffle_epi8(k.threshold, row));
  slot = _mm256_sub_epi8(_mm256_shuffle_epi8(k.slot, row), above);
  const __m256i v = _mm256_add_epi8(c, _mm256_shuffle_epi8(k.offset, slot));
  const __m256i sym62 = _mm256_cmpeq_epi8(c, _mm256_set1_epi8(static_cast<char>(SYM62)));
  return _mm256_add_epi8(v,
                         _mm256_and_si256(sym62, _mm256_set1_epi8(static_cast<char>(DEC_FIX62))));
}

B64_AVX2 inline __m256i values(__m256i c, __m256i row, const dec_consts& k) {
  __m256i slot;
  return values(c, row, slot, k);
}

B64_AVX2 inline __m256i high_nibbles(__m256i c) {
  return _mm256_and_si256(_mm256_srli_epi16(c, 4), _mm256_set1_epi8(0x0F));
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
  return _mm256_shuffle_epi8(w, k.pack);
}

// Stores what join gives: 12 bytes from each lane, 24 in a row; writes up
// to 28 bytes.
B64_AVX2 inline void store24(u8* o, __m256i w) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(w));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 12), _mm256_extracti128_si256(w, 1));
}

// The tool's own layout: four lines of 72 symbols and a line feed are 288
// symbols, nine steps of 32, three of which have a line feed inside (after
// 8, 16 and 24 of their symbols) that a dword blend squeezes out.
constexpr std::size_t LINE = CHARS_PER_LINE + 1;
constexpr std::size_t LINES4 = 4 * LINE;
constexpr std::size_t LINES4_OUT = 4 * BYTES_PER_LINE;

B64_AVX2 inline bool lines_at(const u8* p) {
  return p[LINE - 1] == '\n' && p[2 * LINE - 1] == '\n' && p[3 * LINE - 1] == '\n' &&
         p[4 * LINE - 1] == '\n';
}

// Decodes one window into o; ORs into `seen` the marks of its slots.
B64_AVX2 inline void decode_window(__m256i c, u8* o, __m256i& seen, const dec_consts& k) {
  __m256i slot;
  const __m256i v = values(c, high_nibbles(c), slot, k);
  seen = _mm256_or_si256(seen, _mm256_shuffle_epi8(k.marked, slot));
  store24(o, join(v, k));
}

// Four lines at p, whose line feeds lines_at has checked. Writes up to 220 bytes
// at o; true if no byte there but those line feeds had a marked slot, so
// that the first 216 hold the lines' bytes.
B64_AVX2 inline bool decode_lines(const u8* p, u8* o, const dec_consts& k) {
  static_assert(LINE == 73 && LINES4 == 9 * 32 + 4);
  __m256i seen = _mm256_setzero_si256();
  decode_window(load32(p), o, seen, k);
  decode_window(load32(p + 32), o + 24, seen, k);
  decode_window(_mm256_blend_epi32(load32(p + 64), load32(p + 65), 0xFC), o + 48, seen, k);
  decode_window(load32(p + 97), o + 72, seen, k);
  decode_window(_mm256_blend_epi32(load32(p + 129), load32(p + 130), 0xF0), o + 96, seen, k);
  decode_window(load32(p + 162), o + 120, seen, k);
  decode_window(_mm256_blend_epi32(load32(p + 194), load32(p + 195), 0xC0), o + 144, seen, k);
  decode_window(load32(p + 227), o + 168, seen, k);
  decode_window(load32(p + 259), o + 192, seen, k);
  return _mm256_testz_si256(seen, seen);
}

// Decodes 32 symbols at a time while the text allows: four whole lines of
// the tool's layout, 32 bytes with no special byte, or 33 or 34 bytes from
// which one line break or two adjacent ones are squeezed out (other line
// ends). Stops at any other window and near the ends of text and room;
// moves `pp` and `oo` past what it did.
B64_AVX2 void decode_windows(const u8*& pp, u8*& oo, const u8* end, const u8* room_end) {
  const dec_consts k = {lanes(DEC_ROWS.slot),
                        lanes(DEC_ROWS.threshold),
                        lanes(DEC_ROWS.offset),
                        lanes(DEC_ROWS.marked),
                        lanes(SPECIAL_BITS.low),
                        lanes(SPECIAL_BITS.high),
                        _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)};
  constexpr std::ptrdiff_t LINES4_ROOM = LINES4_OUT + 8;
  const u8* p = pp;
  u8* o = oo;
  while (end - p >= 34 && room_end - o >= 32) {
    if (end - p >= static_cast<std::ptrdiff_t>(LINES4) && room_end - o >= LINES4_ROOM &&
        lines_at(p) && decode_lines(p, o, k)) {
      p += LINES4;
      o += LINES4_OUT;
      continue;
    }
    const __m256i c = load32(p);
    const __m256i row = high_nibbles(c);
    if (_mm256_testz_si256(_mm256_shuffle_epi8(k.special_low, c),
                           _mm256_shuffle_epi8(k.special_high, row))) {
      store24(o, join(values(c, row, k), k));
      p += 32;
      o += 24;
      continue;
    }
    const __m256i pad = _mm256_cmpeq_epi8(c, _mm256_set1_epi8(PAD));
    if (!_mm256_testz_si256(pad, pad)) break;
    const unsigned breaks = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(c, _mm256_set1_epi8('\n')),
                                             _mm256_cmpeq_epi8(c, _mm256_set1_epi8('\r')))));
    const unsigned first = static_cast<unsigned>(__builtin_ctz(breaks));
    const unsigned rest = breaks >> first;
    // A line feed between groups before lines of the tool's layout: take
    // the groups before it and go on at the next line.
    const u8* next = p + first + 1;
    if (rest == 1 && first % 4 == 0 && p[first] == '\n' &&
        end - next >= static_cast<std::ptrdiff_t>(LINES4) && lines_at(next)) {
      store24(o, join(values(c, row, k), k));
      p = next;
      o += first / 4 * 3;
      continue;
    }
    if (rest != 1 && rest != 3) break;
    const unsigned gone = rest == 1 ? 1 : 2;
    if (SPECIAL[p[32]] || (gone == 2 && SPECIAL[p[33]])) break;
    const __m256i squeezed =
        _mm256_blendv_epi8(c, load32(p + gone), load32(TAIL_MASK.data() + 32 - first));
    store24(o, join(values(squeezed, high_nibbles(squeezed), k), k));
    p += 32 + gone;
    o += 24;
  }
  pp = p;
  oo = o;
}

// The vector step wherever it applies; the scalar loop for every spot where
// the text departs from it (a pad, a break inside a group, runs of breaks),
// for groups left open across blocks, and for the last few bytes.
B64_AVX2 bool avx2_decode_step(const u8*& p, u8*& o, const u8* end, const u8* room_end) {
  decode_windows(p, o, end, room_end);
  return end - p >= 34 && room_end - o >= 32;  // a special byte in the window at p
}

std::size_t avx2_decode_block(b64_decoder& decoder, std::span<const std::uint8_t> text,
                              std::uint8_t* out) {
  return drive_vector_decoder(decoder, text, out, avx2_decode_step);
}

}  // namespace

const b64_kernel* b64_avx2_kernel() {
  static constexpr b64_kernel AVX2_KERNEL = {b64_kernel_name(b64_kernel_kind::avx2), avx2_encode_block, avx2_decode_block};
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? &AVX2_KERNEL : nullptr;
}

#else

const b64_kernel* b64_avx2_kernel() { return nullptr; }

#endif
