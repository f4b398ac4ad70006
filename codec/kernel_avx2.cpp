// The AVX2 kernel for x86-64: the decoder and the kernel's entry (the
// encoder is in kernel_avx2_encode.cpp). Only the functions marked B64_AVX2
// use AVX2 instructions; the rest of the program keeps running on any
// x86-64, and the kernel is offered only when the processor reports AVX2.
//
// The steps are those of Muła and Lemire, "Faster Base64 encoding and
// decoding using AVX2 instructions" (2018): pshufb-based lookups turn
// symbols into values, multiply-adds join values into bytes. The run is the
// vector decoders' one window loop (codec/vector_decode.h) over the
// primitives below; what is the tool's own: the line feeds of its 72-column
// text are taken four lines at a time, whose 288 symbols are nine whole
// windows; lines of any other one length and line end are decoded where
// their line ends are foreseen; the decoder gives every byte outside the
// alphabet its value exactly.
//
// The tables and their compile-time proofs are in kernel_avx2_tables.h.
// Bit layouts below: most significant bit first; letters a..d are the bits
// of the four 6-bit fields of a group, a b c of its three bytes.
#include "codec/kernel.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstring>
#include <utility>

#include "codec/cpu_x86.h"
#include "codec/kernel_avx2.h"
#include "codec/squeeze_tables.h"
#include "codec/vector_decode.h"

namespace avx2 {
namespace {

// ---- Decoder: values ------------------------------------------------------------

struct dec_luts {
  // The alphabet path (kernel_avx2_tables.h, "Decoding the alphabet").
  __m256i alphabet_by_column, alphabet_by_row, roll;
  // The exact path for any byte ("Decoding any byte").
  __m256i slot, threshold, offset;
};

B64_AVX2 inline dec_luts decoding_tables() {
  return {.alphabet_by_column = broadcast(ALPHABET_BITS.by_column),
          .alphabet_by_row = broadcast(ALPHABET_BITS.by_row),
          .roll = broadcast(ROLL.offset),
          .slot = broadcast(DEC_ROWS.slot),
          .threshold = broadcast(DEC_ROWS.threshold),
          .offset = broadcast(DEC_ROWS.offset)};
}

B64_AVX2 inline __m256i high_nibbles(__m256i chars) {
  return _mm256_and_si256(_mm256_srli_epi16(chars, 4), _mm256_set1_epi8(0x0F));
}

// Values of 32 bytes that should all be symbols, and the bits that say
// whether they are. Per byte c:
//   value = min(c + roll[c >> 4], 63)
//   c is no symbol if by_row[c >> 4] & ~by_column[c] is nonzero
//                               (0 from by_column if c >= 0x80)
struct alphabet_window {
  __m256i values, by_column, by_row;
};

B64_AVX2 inline alphabet_window alphabet_values(__m256i chars, const dec_luts& lut) {
  const __m256i row = high_nibbles(chars);
  return {.values = _mm256_min_epu8(_mm256_add_epi8(chars, _mm256_shuffle_epi8(lut.roll, row)),
                                    _mm256_set1_epi8(static_cast<char>(VALUE_MAX))),
          .by_column = _mm256_shuffle_epi8(lut.alphabet_by_column, chars),
          .by_row = _mm256_shuffle_epi8(lut.alphabet_by_row, row)};
}

// Values of 32 bytes none of which is a line break or a pad, each by its
// own rule; a pshufb-based range lookup in two levels. Per byte c with row r = c >> 4:
//   slot  = slot[r] + (c > threshold[r])   (signed: rows 8..15 never split)
//   value = c + offset[slot] + (c == '+' ? DEC_FIX62 : 0)
B64_AVX2 inline __m256i any_values(__m256i chars, __m256i row, const dec_luts& lut) {
  const __m256i above = _mm256_cmpgt_epi8(chars, _mm256_shuffle_epi8(lut.threshold, row));
  const __m256i slot = _mm256_sub_epi8(_mm256_shuffle_epi8(lut.slot, row), above);
  const __m256i v = _mm256_add_epi8(chars, _mm256_shuffle_epi8(lut.offset, slot));
  const __m256i sym62 = _mm256_cmpeq_epi8(chars, _mm256_set1_epi8(static_cast<char>(avx2::SYM62)));
  return _mm256_add_epi8(
      v, _mm256_and_si256(sym62, _mm256_set1_epi8(static_cast<char>(avx2::DEC_FIX62))));
}

// ---- Decoder: joining values into bytes -----------------------------------------
//
// Eight groups of 6-bit values to 24 bytes, 12 at the front of each lane.
// Muła and Lemire's multiply-add packing: per 32-bit word, values
//   00aaaaaa 00bbbbbb 00cccccc 00dddddd   (memory order)
// maddubs by 64, 1, 64, 1 joins pairs into 16-bit halves
//   0000aaaa aabbbbbb | 0000cccc ccdddddd  (each half as a number)
// madd by 4096, 1 joins the halves into one number
//   00000000 aaaaaabb bbbbcccc ccdddddd
// whose bytes stand in reverse: a shuffle puts them in order and the 24
// bytes of a vector at the front of its lanes.
B64_AVX2 inline __m256i join_fields(__m256i v) {
  const __m256i pairs = _mm256_maddubs_epi16(v, _mm256_set1_epi32(0x01400140));
  return _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
}

B64_AVX2 inline __m256i pack_words(__m256i words) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  return _mm256_shuffle_epi8(words, order);
}

// Symbols only: every value has six bits.
B64_AVX2 inline __m256i join_alphabet(__m256i v) { return pack_words(join_fields(v)); }

// Any values: the first three of a group enter with their low six bits
// only, the fourth enters the third byte whole, fallback bits above 63
// included (the group rule), by an OR into the low byte of the number.
B64_AVX2 inline __m256i join_any(__m256i v) {
  const __m256i words = join_fields(_mm256_and_si256(v, _mm256_set1_epi8(0x3F)));
  return pack_words(_mm256_or_si256(words, _mm256_srli_epi32(v, 24)));
}

// Stores what a join gives: 12 bytes from each lane, 24 in a row. Two
// plain stores, no shuffle across lanes; writes STORE24_WRITES bytes.
constexpr std::ptrdiff_t STORE24_WRITES = 12 + 16;

B64_AVX2 inline void store24(u8* dst, __m256i w) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(w));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 12), _mm256_extracti128_si256(w, 1));
}

// 32 symbols of the alphabet to their 24 bytes at dst, writing
// STORE24_WRITES; false, with nothing written, if a byte is no symbol. One
// vptest (its carry: no row bit outside the column's) and a branch per
// window, which text of symbols never takes, in place of an ANDN and an OR
// into flags tested once a batch: one vector operation a window fewer, on
// a loop bound by their count (one line 1.07-1.08x).
B64_AVX2 inline bool decode_symbols(__m256i chars, u8* dst, const dec_luts& lut) {
  const alphabet_window a = alphabet_values(chars, lut);
  if (!_mm256_testc_si256(a.by_column, a.by_row)) return false;
  store24(dst, join_alphabet(a.values));
  return true;
}

// The same with no branch: ANDs into `symbols` whether the bytes were all
// symbols (the vptest's carry), and writes the bytes either way. For the
// step over lines of one length, whose loop a branch per window slowed
// (0.91-0.95x); against an ANDN and an OR per window into vector flags,
// 1.02-1.07x. Left to itself GCC puts off every window's vptest to the
// batch's end, holding each window's symbols till then on the stack
// (0.88-0.92x); the empty asm keeps each test in its own window.
B64_AVX2 inline void decode_symbols_flagged(__m256i chars, u8* dst, unsigned& symbols,
                                            const dec_luts& lut) {
  const alphabet_window a = alphabet_values(chars, lut);
  symbols &= static_cast<unsigned>(_mm256_testc_si256(a.by_column, a.by_row));
  asm("" : "+r"(symbols));
  store24(dst, join_alphabet(a.values));
}

// ---- Decoder: the four-line step ------------------------------------------------

// Window w's 32 symbols. One that holds a line end is two loads, one
// byte apart, blended by 32-bit words: the line end falls between groups.
template <std::size_t w>
B64_AVX2 inline __m256i decode_window_chars(const u8* src) {
  constexpr std::size_t at = window_text_at(w);
  constexpr std::size_t before_end = window_chars_to_line_end(w);
  if constexpr (before_end >= WINDOW_CHARS) {
    return load32(src + at);
  } else {
    constexpr int after_end = (0xFF << (before_end / 4)) & 0xFF;  // words from the next line
    return _mm256_blend_epi32(load32(src + at), load32(src + at + 1), after_end);
  }
}

// Four lines at src, whose line feeds the caller has checked, decoded as if
// every other byte were a symbol; writes STEP_WRITES bytes at dst. True if
// they all were, so that the first STEP_BYTES hold the lines' bytes.
constexpr std::ptrdiff_t STEP_WRITES = (STEP_WINDOWS - 1) * WINDOW_BYTES + STORE24_WRITES;

template <std::size_t... w>
B64_AVX2 inline bool decode_lines4(const u8* src, u8* dst, const dec_luts& lut,
                                   std::index_sequence<w...>) {
  return (decode_symbols(decode_window_chars<w>(src), dst + w * WINDOW_BYTES, lut) && ...);
}

// ---- Decoder: windows and batches ---------------------------------------------------
//
// A window is 32 bytes, loaded from where the last one ended, whatever its
// bytes were, so that no load waits on what the one before held. A batch
// is eight of them, decoded with one test of their flags.

// A window reads 32 bytes, and two more when it squeezes out a break by a
// second load; a pad in it still stands four bytes before the end, as the
// scalar steps that take it need.
constexpr std::ptrdiff_t WINDOW_READS = WINDOW_CHARS + 4;

constexpr std::size_t BATCH_WINDOWS = 8;
constexpr std::ptrdiff_t BATCH_WRITES = (BATCH_WINDOWS - 1) * WINDOW_BYTES + STORE24_WRITES;

B64_AVX2 inline bool lines4_fit(const u8* src, const u8* dst, const u8* end, const u8* room_end) {
  return end - src >= static_cast<std::ptrdiff_t>(STEP_TEXT) && room_end - dst >= STEP_WRITES;
}

// 32 bytes, none of them a line break or a pad, to their 24 bytes at dst;
// writes STORE24_WRITES. The alphabet path, or the exact one where a byte
// is outside the alphabet.
B64_AVX2 inline void decode_any_window(__m256i chars, u8* dst, const dec_luts& lut) {
  if (!decode_symbols(chars, dst, lut))
    store24(dst, join_any(any_values(chars, high_nibbles(chars), lut)));
}

// A batch at src decoded as if all its bytes were symbols of the alphabet;
// writes BATCH_WRITES bytes at dst. True if they were, so that dst holds
// their bytes.
template <std::size_t... w>
B64_AVX2 inline bool decode_clean_batch(const u8* src, u8* dst, const dec_luts& lut,
                                        std::index_sequence<w...>) {
  return (decode_symbols(load32(src + w * WINDOW_CHARS), dst + w * WINDOW_BYTES, lut) && ...);
}

// ---- Decoder: squeezing line breaks out ------------------------------------------

// The bytes of `a`, and of `b` where `mask` (a table's) has its top bit set.
// Written out, since GCC 12 turns the mask of _mm256_blendv_epi8 into a
// compare with zero first, an instruction more per window on the pipes
// that the shuffles keep busy.
B64_AVX2 inline __m256i blend_bytes(__m256i a, __m256i b, __m256i mask) {
  __m256i blended;
  asm("vpblendvb %3, %2, %1, %0" : "=x"(blended) : "x"(a), "xm"(b), "x"(mask));
  return blended;
}

// The bytes of `chars` not marked in `drop` (bit i: byte i), in order, at
// `to`; returns how many. Writes 32 bytes at most.
B64_AVX2 inline std::size_t squeeze_into(u8* to, __m256i chars, std::uint32_t drop) {
  const auto order = [drop](unsigned piece) {
    return _mm_loadl_epi64(
        reinterpret_cast<const __m128i*>(B64_SQUEEZE_TABLE[drop >> (8 * piece) & 0xFF].data()));
  };
  const auto kept = [drop](unsigned piece) {
    return std::size_t{B64_SQUEEZE_KEPT[drop >> (8 * piece) & 0xFF]};
  };
  // The second 8 bytes of each 128-bit lane take their places from 8 on.
  const __m256i upper_halves = _mm256_setr_epi64x(0, 0x0808080808080808, 0, 0x0808080808080808);
  const __m256i shuffle = _mm256_or_si256(
      _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(order(0), order(1))),
                              _mm_unpacklo_epi64(order(2), order(3)), 1),
      upper_halves);
  const __m256i squeezed = _mm256_shuffle_epi8(chars, shuffle);
  const __m128i low = _mm256_castsi256_si128(squeezed);
  const __m128i high = _mm256_extracti128_si256(squeezed, 1);
  std::size_t n = 0;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to), low);
  n += kept(0);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to + n), _mm_unpackhi_epi64(low, low));
  n += kept(1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to + n), high);
  n += kept(2);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to + n), _mm_unpackhi_epi64(high, high));
  return n + kept(3);
}

// The bytes of the window `chars` at src not marked in `breaks`, in order,
// at `to`; returns how many. Writes 32 bytes. No break, one,
// or two side by side (a CR LF pair) take a blend with the load of the
// bytes past them (f = the first break, g = the breaks there):
//   chars     s0 .. s(f-1) \n  s(f+1) ..
//   src + g   ..                 s(f+g) ..
//   mask      00 .. 00           FF ..       (none before f, all from f)
// the last g bytes stored, which are past the window, are overwritten by
// the next one.
B64_AVX2 inline std::size_t squeeze_breaks(u8* to, const u8* src, __m256i chars,
                                           std::uint32_t breaks) {
  const std::uint64_t all = breaks;
  const unsigned first = static_cast<unsigned>(__builtin_ctzll(all | std::uint64_t{1} << 32));
  const std::uint64_t from_first = all >> first;  // 0: none; 1: one break; 3: a pair
  if (from_first > 3) return squeeze_into(to, chars, breaks);
  const unsigned gone = static_cast<unsigned>(from_first + 1) / 2;
  const __m256i after_first = load32(avx2::TAIL_MASK.data() + WINDOW_CHARS - first);
  store32(to, blend_bytes(chars, load32(src + gone), after_first));
  return WINDOW_CHARS - gone;
}

// ---- Decoder: lines of one length ----------------------------------------------
//
// Lines of one length of 32 symbols or more (vector_decode.h, "Lines of one
// length"): a window whose line end falls f symbols on is the blend drawn
// at `squeeze_breaks`, the others one load. A branch, which the lines' one
// length makes a pattern that the predictor learns: a blend and the
// arithmetic of its cut on every window, with or without a line end, were a
// shuffle and a dozen scalar operations per window more, on lines of any
// length (200 symbols 1.3x, 76 1.1x, 48 1.1x so).

// A batch of windows reads each window, a line end's bytes longer where it
// holds one, and the two bytes at that line end.
constexpr std::ptrdiff_t LINE_BATCH_READS = BATCH_WINDOWS * (WINDOW_CHARS + 2);

// A batch of windows of lines of `shape` at src, decoded as if every byte
// between line ends were a symbol of the alphabet; writes BATCH_WRITES bytes
// at dst. True if they were and every line end was where the shape puts
// it: then src and the shape's column move past them and the first
// BATCH_WINDOWS * WINDOW_BYTES at dst hold their bytes. Lines longer than
// two batches (`long_lines`) take a batch that holds no line end as a clean
// one, with no branch per window: the line-end branch, taken once in 31
// windows of 1000-symbol lines at places that shift from line to line, is
// mispredicted (1000 LF 1.03-1.07x). Shorter lines, of which fewer batches
// hold no line end, keep the loop without the test (300 LF 0.97-1.01x with
// it, 76 LF 0.99-1.01x).
template <bool long_lines, std::size_t... w>
B64_AVX2 inline bool decode_lines_batch(const u8*& src, u8* dst, line_shape& shape,
                                        const dec_luts& lut, std::index_sequence<w...>) {
  if (long_lines && shape.width - shape.column > BATCH_WINDOWS * WINDOW_CHARS) {
    if (!decode_clean_batch(src, dst, lut, std::index_sequence<w...>())) return false;
    src += BATCH_WINDOWS * WINDOW_CHARS;
    shape.column += BATCH_WINDOWS * WINDOW_CHARS;
    return true;
  }
  line_place at = {src, shape.width - shape.column, 0};
  unsigned symbols = 1;
  const auto window = [&](u8* to) B64_AVX2 {
    __m256i chars;
    if (at.to_end <= WINDOW_CHARS) {  // the line end is in the window, or just after it
      chars = blend_bytes(load32(at.src), load32(at.src + shape.eol),
                          load32(avx2::TAIL_MASK.data() + WINDOW_CHARS - at.to_end));
      at.ends_missed |= line_end_missed(at.src + at.to_end, shape);
      at.src += WINDOW_CHARS + shape.eol;
      at.to_end += shape.width - WINDOW_CHARS;
    } else {
      chars = load32(at.src);
      at.src += WINDOW_CHARS;
      at.to_end -= WINDOW_CHARS;
    }
    decode_symbols_flagged(chars, to, symbols, lut);
  };
  (window(dst + w * WINDOW_BYTES), ...);
  if (at.ends_missed != 0 || symbols == 0) return false;
  src = at.src;
  shape.column = shape.width - at.to_end;
  return true;
}

// Batches of lines of `shape` from src while they keep to it and the text and
// room allow; moves src, dst and the shape's column past them. A function of
// its own, with its own copies of the shape and the tables that no store
// through dst may change, so that they stay in registers.
B64_AVX2 __attribute__((noinline)) void decode_line_batches(const u8*& src, u8*& dst, const u8* end,
                                                            const u8* room_end,
                                                            line_shape& shape_at,
                                                            const dec_luts& lut_at) {
  const dec_luts lut = lut_at;
  line_shape shape = shape_at;
  const u8* at = src;
  u8* to = dst;
  const auto batches = [&]<bool long_lines>() B64_AVX2 {
    while (end - at >= LINE_BATCH_READS && room_end - to >= BATCH_WRITES &&
           decode_lines_batch<long_lines>(at, to, shape, lut,
                                          std::make_index_sequence<BATCH_WINDOWS>()))
      to += BATCH_WINDOWS * WINDOW_BYTES;
  };
  if (shape.width > 2 * BATCH_WINDOWS * WINDOW_CHARS)
    batches.template operator()<true>();
  else
    batches.template operator()<false>();
  src = at;
  dst = to;
  shape_at = shape;
}

}  // namespace

// The same for the AVX-512 kernel, which hands it lines shorter than its
// windows.
B64_AVX2 void decode_lines_of_one_length(const u8*& src, u8*& dst, const u8* end,
                                         const u8* room_end, line_shape& shape) {
  decode_line_batches(src, dst, end, room_end, shape, decoding_tables());
}

namespace {

// ---- Decoder: the kernel's primitives ------------------------------------------------
//
// What the window loop of vector_decode.h takes from this kernel. Its
// steps, while nothing is held: the four-line step over the tool's own
// lines and, once the run's first line end has shown lines of one length,
// batches of those lines.
struct avx2_decoding {
  static constexpr std::size_t WINDOW_CHARS = avx2::WINDOW_CHARS, WINDOW_BYTES = avx2::WINDOW_BYTES;
  static constexpr std::ptrdiff_t WINDOW_READS = avx2::WINDOW_READS;
  static constexpr std::ptrdiff_t WINDOW_WRITES = STORE24_WRITES;
  static constexpr std::size_t BATCH_WINDOWS = avx2::BATCH_WINDOWS;
  static constexpr std::ptrdiff_t BATCH_WRITES = avx2::BATCH_WRITES;

  dec_luts lut;
  vector_step<STEP_TEXT, STEP_BYTES> lines4;
  // The shape of the lines, once the run has met a line end; width 0
  // before, and after a batch of lines that did not keep to it.
  line_shape_hook lines;

  B64_AVX2 vector_marks marks(const u8* src) const {
    const __m256i chars = load32(src);
    __m256i breaks_at = _mm256_setzero_si256();
    for (const u8 b : B64_LINE_BREAKS)
      breaks_at = _mm256_or_si256(breaks_at,
                                  _mm256_cmpeq_epi8(chars, _mm256_set1_epi8(static_cast<char>(b))));
    const auto breaks = static_cast<std::uint32_t>(_mm256_movemask_epi8(breaks_at));
    const auto pads = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(chars, _mm256_set1_epi8(PAD))));
    return {breaks, pads};
  }

  B64_AVX2 std::size_t squeeze(u8* to, const u8* src, std::uint64_t drop) const {
    return squeeze_breaks(to, src, load32(src), static_cast<std::uint32_t>(drop));
  }

  B64_AVX2 void decode_window(const u8* src, u8* dst) const {
    decode_any_window(load32(src), dst, lut);
  }

  // The tables copied, so that they stay in registers through the batch's
  // stores, which might otherwise write them.
  B64_AVX2 bool decode_batch(const u8* src, u8* dst) const {
    const dec_luts tables = lut;
    return decode_clean_batch(src, dst, tables, std::make_index_sequence<BATCH_WINDOWS>());
  }

  B64_AVX2 bool take_step(const u8*& src, u8*& dst, const u8* end, const u8* room_end) {
    if (lines.shape.width != 0) {
      const u8* const from = src;
      decode_line_batches(src, dst, end, room_end, lines.shape, lut);
      lines.stopped(src != from);  // the lines no longer keep to it, or the text ends
      if (src != from) return true;
    }
    const auto lines4_apply = [&]() B64_AVX2 {
      return lines4_fit(src, dst, end, room_end) && b64_line_feeds_at<STEP_LINES>(src);
    };
    const auto decode_four_lines = [&]() B64_AVX2 {
      const dec_luts tables = lut;  // in registers through the step's stores
      return decode_lines4(src, dst, tables, std::make_index_sequence<STEP_WINDOWS>());
    };
    return lines4.take(src, dst, lines4_apply, decode_four_lines);
  }

  // The run's first line end: do lines of one length start here?
  B64_AVX2 bool meet_line_end(const u8* src, const u8* end, std::uint64_t breaks) {
    return lines.meet<LINES_MIN_WIDTH, LINE_SHAPE_LOOK>(src, end, breaks);
  }
};

static_assert(vector_decoding<avx2_decoding>);

B64_AVX2 vector_stop decode_run(b64_decoder& decoder, const u8*& text_at, u8*& out_at,
                                const u8* end, const u8* room_end) {
  avx2_decoding k = {.lut = decoding_tables(),
                     .lines4 = {.retry_from = text_at, .run_from = text_at},
                     .lines = {}};
  return vector_decode_run(k, decoder, text_at, out_at, end, room_end);
}

}  // namespace

std::size_t decode_block(b64_decoder& decoder, std::span<const std::uint8_t> text,
                         std::uint8_t* out) {
  return drive_vector_decoder(decoder, text, out, decode_run);
}

}  // namespace avx2

const b64_kernel* b64_avx2_kernel() {
  static constexpr b64_kernel AVX2_KERNEL = {b64_kernel_name(b64_kernel_kind::avx2),
                                             avx2::encode_block, avx2::decode_block};
  return b64_cpu_runs_avx2() ? &AVX2_KERNEL : nullptr;
}

#else

const b64_kernel* b64_avx2_kernel() { return nullptr; }

#endif
