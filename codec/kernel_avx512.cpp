// The AVX-512 kernel for x86-64 processors with AVX-512 VBMI and VBMI2. Only
// the functions marked B64_AVX512 use those instructions; the rest of the
// program keeps running on any x86-64, and the kernel is offered only when
// the processor reports every instruction set it uses.
//
// Both directions convert runs of whole lines of the tool's layout in steps
// of fixed shape. The encoder writes the text of whole lines, line feeds
// included, straight from the input: 64 lines are 73 vectors of text, which
// from a 64-byte boundary of memory on are stored whole to cache lines;
// eight lines and single lines lead up to it and follow. The decoder loads
// the symbols of whole lines around their line feeds: eight lines are nine
// vectors of 64 symbols. Lines of any other one length of 64 symbols or
// more, with LF or CR LF, are loaded around their line ends too, where the
// line length puts them (shorter ones go to the AVX2 kernel's step of that
// kind). Text of any other shape goes through the vector decoders' window
// loop (codec/vector_decode.h), its line breaks squeezed out of whole
// windows by VPCOMPRESSB. The tables, their derivation from
// the symbol rules and their proofs are in codec/kernel_avx512_tables.h.
#include "codec/kernel.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <numeric>
#include <type_traits>
#include <utility>

#include "codec/cpu_x86.h"
#include "codec/kernel_avx2.h"
#include "codec/kernel_avx512_tables.h"
#include "codec/line_layout.h"
#include "codec/vector_decode.h"

#define B64_AVX512 __attribute__((target(B64_AVX512_KERNEL_TARGET)))

static_assert(avx512::WIDE_LINES <= B64_WIDEST_DECODE_STEP_LINES &&
              avx512::ALIGNED_LINES <= B64_WIDEST_ENCODE_STEP_LINES);

namespace avx512 {
namespace {

B64_AVX512 inline __m512i load64(const u8* src) { return _mm512_loadu_si512(src); }
B64_AVX512 inline __m512i table64(const u8* t) { return _mm512_load_si512(t); }

// GCC 12 warns, wrongly, about the undefined source register that its
// unmasked forms of these intrinsics pass on; under a full mask the
// zero-masked forms are the same instructions.
B64_AVX512 inline __m512i permute(__m512i index, __m512i table) {
  return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, index, table);
}
B64_AVX512 inline __m512i multishift(__m512i control, __m512i words) {
  return _mm512_maskz_multishift_epi64_epi8(~__mmask64{0}, control, words);
}

template <const auto& LAYOUT>
constexpr std::size_t COUNT = std::remove_cvref_t<decltype(LAYOUT)>::COUNT;

// ---- Encoder ------------------------------------------------------------------
//
// One vector of text from its input (Muła and Lemire, 2019), shown for a
// word whose symbols start a group, input bytes a b c d e f:
//
//   loaded      ... a b c d e f ...                      (the step's input)
//   VPERMB      word bytes 7..0:  a b c d e f g _        (top byte first)
//   VPMULTISHIFTQB, one control per lane:
//     lane 0  bits 63..58 of the word  a7..a2            = symbol 0
//     lane 1  bits 57..52              a1 a0 b7..b4      = symbol 1
//     ...     (two bits of a neighbour above each field)
//   VPERMB over the 64 symbols, merged with "\n" where a line ends
//     lanes   'Y' 'W' 'J' ... '\n' ...
//
// The controls differ from vector to vector, as the line feeds move the
// symbols across the words; the tables hold one pair per vector of a step.

// With `ahead`, the vector's place in the next run of the same lines is
// asked for first, for writing: without it, text beyond the L2 cache waits
// on each of its cache lines being read for ownership.
template <const auto& LAYOUT, std::size_t J>
B64_AVX512 inline void encode_vector(const u8* src, u8* dst, __m512i symbols, bool ahead) {
  constexpr const enc_vector& e = LAYOUT.vectors[J];
  if (ahead) __builtin_prefetch(dst + e.out_at + LAYOUT.OUT, 1);  // PREFETCHW
  __m512i in;
  if constexpr (e.in_lanes == ~lane_mask{0})
    in = load64(src + e.in_at);
  else
    in = _mm512_maskz_loadu_epi8(e.in_lanes, src + e.in_at);  // a step shorter than a vector
  const __m512i words = permute(table64(e.gather.data()), in);
  const __m512i fields = multishift(table64(e.shift.data()), words);
  const __m512i text =
      _mm512_mask_permutexvar_epi8(_mm512_set1_epi8('\n'), ~e.line_feeds, fields, symbols);
  _mm512_storeu_si512(dst + e.out_at, text);
}

template <const auto& LAYOUT, std::size_t... J>
B64_AVX512 inline void encode_vectors(const u8* src, u8* dst, __m512i symbols, bool ahead,
                                      std::index_sequence<J...>) {
  (encode_vector<LAYOUT, J>(src, dst, symbols, ahead), ...);
}

// One step of LAYOUT's shape: the text of its lines at src to dst. Reads only
// those lines' bytes and writes only their text.
template <const auto& LAYOUT>
B64_AVX512 inline void encode_step(const u8* src, u8* dst, __m512i symbols, bool ahead = false) {
  encode_vectors<LAYOUT>(src, dst, symbols, ahead, std::make_index_sequence<COUNT<LAYOUT>>());
}

// n whole lines in wide steps, then one at a time.
B64_AVX512 inline void encode_lines(const u8*& src, u8*& dst, std::size_t n, __m512i symbols) {
  for (; n >= WIDE_LINES; n -= WIDE_LINES) {
    encode_step<ENC_WIDE>(src, dst, symbols);
    src += ENC_WIDE.IN;
    dst += ENC_WIDE.OUT;
  }
  for (; n > 0; --n) {
    encode_step<ENC_LINE>(src, dst, symbols);
    src += ENC_LINE.IN;
    dst += ENC_LINE.OUT;
  }
}

// Lines from text at dst to the first line start on a 64-byte boundary of
// memory (LINE_SIZE_INVERSE).
inline std::size_t lines_to_boundary(const u8* dst) {
  const std::size_t gap = (VECTOR - reinterpret_cast<std::uintptr_t>(dst) % VECTOR) % VECTOR;
  return gap * LINE_SIZE_INVERSE % VECTOR;
}

// Whole lines, the runs of 64 lines from a 64-byte boundary of memory on,
// so that none of their stores splits a cache line; the scalar loop writes
// the groups after the last whole line.
B64_AVX512 std::size_t encode_block(std::span<const std::uint8_t> in, std::uint8_t* out) {
  static_assert(ENC_ALIGNED.OUT % VECTOR == 0);
  const __m512i symbols = _mm512_loadu_si512(B64_ENCODE_TABLE.data());
  const u8* src = in.data();
  u8* dst = out;
  std::size_t lines = in.size() / BYTES_PER_LINE;
  const std::size_t lead = lines_to_boundary(dst);
  const bool aligned_run_fits = lines >= lead + ALIGNED_LINES;
  if (aligned_run_fits) {
    encode_lines(src, dst, lead, symbols);
    for (lines -= lead; lines >= ALIGNED_LINES; lines -= ALIGNED_LINES) {
      const bool next_run_in_block = lines >= 2 * ALIGNED_LINES;
      encode_step<ENC_ALIGNED>(src, dst, symbols, next_run_in_block);
      src += ENC_ALIGNED.IN;
      dst += ENC_ALIGNED.OUT;
    }
  }
  encode_lines(src, dst, lines, symbols);
  const std::size_t done = static_cast<std::size_t>(dst - out);
  return done +
         scalar::encode_block({src, static_cast<std::size_t>(in.data() + in.size() - src)}, dst);
}

// ---- Decoder ------------------------------------------------------------------

// A window is one vector of symbols and the bytes they stand for.
constexpr std::size_t WINDOW_CHARS = VECTOR, WINDOW_BYTES = VECTOR_BYTES;

struct dec_luts {
  __m512i fast_low, fast_high, exact_low, exact_high, pack;
};

// Values by the fast lookup; ORs into `outside` what shows, in the top bit, a
// byte that is no symbol of the alphabet.
B64_AVX512 inline __m512i fast_values(__m512i chars, __m512i& outside, const dec_luts& lut) {
  const __m512i v = _mm512_permutex2var_epi8(lut.fast_low, chars, lut.fast_high);
  outside = _mm512_ternarylogic_epi64(outside, v, chars, 0xFE);  // outside | v | chars
  return v;
}

B64_AVX512 inline bool only_symbols(__m512i outside) { return _mm512_movepi8_mask(outside) == 0; }

// 16 groups of values to 48 bytes at the front (Muła and Lemire, 2019):
//
//   lanes        v0 | v1 | v2 | v3                 per group, values < 64
//   VPMADDUBSW   v0·64 + v1 | v2·64 + v3           two 12-bit words
//   VPMADDWD     (v0 v1 v2 v3) as bits 23..0       = byte0 byte1 byte2 of the group
//                in memory: byte2 | byte1 | byte0 | 0
//   VPERMB       byte0 byte1 byte2, 16 times over   lanes 0..47
B64_AVX512 inline __m512i join_symbols(__m512i v, const dec_luts& lut) {
  const __m512i pairs = _mm512_maddubs_epi16(v, _mm512_set1_epi32(static_cast<int>(DEC_PAIRS)));
  const __m512i quads = _mm512_madd_epi16(pairs, _mm512_set1_epi32(static_cast<int>(DEC_QUADS)));
  return permute(lut.pack, quads);
}

B64_AVX512 inline void store_front(u8* dst, __m512i bytes, std::size_t n) {
  _mm512_mask_storeu_epi8(dst, lanes_below(n), bytes);
}

// ---- Runs of whole lines ------

template <const auto& LAYOUT, std::size_t I>
B64_AVX512 inline void decode_step_window(const u8* src, u8* dst, __m512i& outside,
                                          const dec_luts& lut) {
  constexpr const dec_window& w = LAYOUT.windows[I];
  __m512i chars = load64(src + w.text_at);
  if constexpr (w.shifted != 0)
    chars = _mm512_mask_loadu_epi8(chars, w.shifted, src + w.text_at + 1);
  store_front(dst + w.out_at, join_symbols(fast_values(chars, outside, lut), lut), WINDOW_BYTES);
}

template <const auto& LAYOUT, std::size_t... I>
B64_AVX512 inline bool decode_windows(const u8* src, u8* dst, const dec_luts& lut,
                                      std::index_sequence<I...>) {
  __m512i outside = _mm512_setzero_si512();
  (decode_step_window<LAYOUT, I>(src, dst, outside, lut), ...);
  return only_symbols(outside);
}

// LAYOUT's lines at src, if they are lines of the tool's layout: each of
// their line feeds where it belongs, and symbols of the alphabet in between.
// Reads only those lines and writes their bytes; true when those bytes are
// the lines' (otherwise what it wrote is to be overwritten).
template <const auto& LAYOUT>
B64_AVX512 inline bool decode_step(const u8* src, u8* dst, const dec_luts& lut) {
  constexpr std::size_t LINES = std::remove_cvref_t<decltype(LAYOUT)>::TEXT / LINE_SIZE;
  return b64_line_feeds_at<LINES>(src) &&
         decode_windows<LAYOUT>(src, dst, lut, std::make_index_sequence<COUNT<LAYOUT>>());
}

// ---- Windows of any text -----
//
// The run is the window loop of vector_decode.h. A window with line breaks
// has them squeezed out in one instruction: VPCOMPRESSB (AVX-512 VBMI2), in
// its register form, packs the lanes kept to the front, and the vector goes
// after the symbols held, which are decoded a batch at a time as soon as
// there are enough, as the fastest decoders of wrapped text do (compress,
// then decode whole vectors). Clean windows are decoded where they stand, a
// batch at a time while nothing is held.

// The exact values of bytes that hold no line break and no pad: the table
// below 0x80, the byte itself from 0x80 on (the permute's merge mask keeps
// those lanes as loaded).
B64_AVX512 inline __m512i exact_values(__m512i chars, const dec_luts& lut) {
  return _mm512_mask2_permutex2var_epi8(lut.exact_low, chars, ~_mm512_movepi8_mask(chars),
                                        lut.exact_high);
}

// Any values to bytes, by the group rule: the low six bits of each through
// the multiply-adds, then the fourth value ORed in whole (VPSRLD by 24
// brings it to the group's low byte).
B64_AVX512 inline __m512i join_any(__m512i v, const dec_luts& lut) {
  const __m512i six = _mm512_and_si512(v, _mm512_set1_epi8(0x3F));
  const __m512i pairs = _mm512_maddubs_epi16(six, _mm512_set1_epi32(static_cast<int>(DEC_PAIRS)));
  const __m512i quads = _mm512_madd_epi16(pairs, _mm512_set1_epi32(static_cast<int>(DEC_QUADS)));
  const __m512i fourth = _mm512_maskz_srli_epi32(~__mmask16{0}, v, 24);  // as permute() says
  return permute(lut.pack, _mm512_or_si512(quads, fourth));
}

constexpr std::size_t BATCH_WINDOWS = 4;

B64_AVX512 inline dec_luts decoding_tables() {
  return {.fast_low = table64(DEC_FAST.entries.data()),
          .fast_high = table64(DEC_FAST.entries.data() + VECTOR),
          .exact_low = table64(DEC_EXACT.entries.data()),
          .exact_high = table64(DEC_EXACT.entries.data() + VECTOR),
          .pack = table64(DEC_PACK.index.data())};
}

// The windows of LAYOUT's lines at src, whose line feeds the caller has
// checked; true if every other byte was a symbol of the alphabet.
template <const auto& LAYOUT>
B64_AVX512 inline bool decode_step_windows(const u8* src, u8* dst, const dec_luts& lut) {
  return decode_windows<LAYOUT>(src, dst, lut, std::make_index_sequence<COUNT<LAYOUT>>());
}

// ---- Lines of one length -----
//
// Lines of one length of 64 symbols or more (vector_decode.h, "Lines of one
// length"): each window that holds a line end is its load merged, from the
// line end on, with the load as many bytes on as the line end has, by a
// k-mask; the bytes that a window holds past its line end are the next
// line's. Shorter lines, which may put two line ends in a window, go to the
// AVX2 kernel's step of the same kind over 32-byte windows.

// The lines that this step takes. The shape is sought at a window that
// holds a line end, within LINE_SHAPE_LOOK bytes from its start.
constexpr std::size_t LINES_MIN_WIDTH = WINDOW_CHARS;

// Window w of a batch of lines of LONG_LINES symbols or more: its 64
// symbols to 48 bytes at dst.
B64_AVX512 inline void decode_lines_window(line_place& at, u8* dst, const line_shape& shape,
                                           __m512i& outside, const dec_luts& lut) {
  const line_window l = next_line_window<WINDOW_CHARS>(at, shape);
  // The lanes from the line end on; none when it lies past the window.
  const __mmask64 after_end = l.cut_at < WINDOW_CHARS ? ~__mmask64{0} << l.cut_at : 0;
  const __m512i chars = _mm512_mask_loadu_epi8(load64(at.src), after_end, at.src + l.gone);
  pass_line_window<WINDOW_CHARS>(at, l, shape);
  store_front(dst, join_symbols(fast_values(chars, outside, lut), lut), WINDOW_BYTES);
}

// Lines shorter than two windows, most of whose windows hold a line end,
// of `eol` break bytes each: the walk from window to window is one compare
// and two CMOVs between values known before it, so that the next window's
// address waits two cycles on this one's (mask arithmetic took four, and
// GCC makes such a choice a branch, whatever its odds). `wrap`: the line
// length less a window.
template <std::size_t eol>
B64_AVX512 inline void decode_short_lines_window(line_place& at, u8* dst, const line_shape& shape,
                                                 std::size_t wrap, __m512i& outside,
                                                 const dec_luts& lut) {
  const u8* const src = at.src;
  const std::size_t to_end = at.to_end;
  const u8* next = src + WINDOW_CHARS;
  std::size_t next_to_end = to_end - WINDOW_CHARS;
  asm("cmp %[window], %[to_end]\n\t"
      "cmovbe %[next_in], %[next]\n\t"
      "cmovbe %[next_to_end_in], %[next_to_end]"
      : [next] "+r"(next), [next_to_end] "+r"(next_to_end)
      : [to_end] "r"(to_end), [window] "i"(WINDOW_CHARS), [next_in] "r"(next + eol),
        [next_to_end_in] "r"(to_end + wrap)
      : "cc");
  // The lanes before the line end from src, the rest from the load past
  // it (the next window's start less a window); all of them from src when
  // the end lies past the window (BZHI keeps every bit from 64 on, and
  // lines this short end before 256).
  const __mmask64 before_end = _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(to_end));
  const __m512i chars = _mm512_mask_loadu_epi8(load64(next - WINDOW_CHARS), before_end, src);
  at.ends_missed |= line_end_missed<eol>(src + to_end, shape.eol_bytes);
  at.src = next;
  at.to_end = next_to_end;
  store_front(dst, join_symbols(fast_values(chars, outside, lut), lut), WINDOW_BYTES);
}

constexpr std::size_t SHORT_LINE_BATCH_WINDOWS = 8;

// Lines of a window's length (PEM's 64 symbols): every window holds one
// line end, at the same lane, so that the windows are placed from the
// batch's start with no walk: 1.14-1.15 times the walk at 100 KB.
template <std::size_t eol>
B64_AVX512 inline void decode_window_line(const u8* src, u8* dst, __mmask64 before_end,
                                          std::size_t to_end, std::uint16_t eol_bytes,
                                          std::uint32_t& ends_missed, __m512i& outside,
                                          const dec_luts& lut) {
  const __m512i chars = _mm512_mask_loadu_epi8(load64(src + eol), before_end, src);
  ends_missed |= line_end_missed<eol>(src + to_end, eol_bytes);
  store_front(dst, join_symbols(fast_values(chars, outside, lut), lut), WINDOW_BYTES);
}

template <std::size_t eol, std::size_t... w>
B64_AVX512 inline bool decode_window_lines_batch(const u8* src, u8* dst, __mmask64 before_end,
                                                 std::size_t to_end, std::uint16_t eol_bytes,
                                                 const dec_luts& lut, std::index_sequence<w...>) {
  std::uint32_t ends_missed = 0;
  __m512i outside = _mm512_setzero_si512();
  (decode_window_line<eol>(src + w * (WINDOW_CHARS + eol), dst + w * WINDOW_BYTES, before_end,
                           to_end, eol_bytes, ends_missed, outside, lut),
   ...);
  return ends_missed == 0 && only_symbols(outside);
}

// Lines of a common width (MIME's 76 symbols, the tool's 72 with CR LF),
// as many as fill whole windows (16 lines of 76 are 19 windows): from a
// line's start, every window's place and line end are constants, so that
// no window waits on the one before, as the walk's do.
template <std::size_t width, std::size_t eol>
struct period_lines {
  static constexpr std::size_t LINES = WINDOW_CHARS / std::gcd(width, WINDOW_CHARS);
  static constexpr std::size_t WINDOWS = LINES * width / WINDOW_CHARS;
  static constexpr std::size_t TEXT = LINES * (width + eol);
  // Window w's first byte in the text, and its symbols before a line end
  // (WINDOW_CHARS or more: none in it).
  static constexpr std::size_t text_at(std::size_t w) {
    return w * WINDOW_CHARS + w * WINDOW_CHARS / width * eol;
  }
  static constexpr std::size_t before_end(std::size_t w) {
    return width - w * WINDOW_CHARS % width;
  }
};

template <std::size_t width, std::size_t eol, std::size_t w>
B64_AVX512 inline void decode_period_window(const u8* src, u8* dst, __m512i& outside,
                                            const dec_luts& lut) {
  using P = period_lines<width, eol>;
  constexpr std::size_t at = P::text_at(w), before = P::before_end(w);
  __m512i chars;
  if constexpr (before >= WINDOW_CHARS)
    chars = load64(src + at);
  else
    chars = _mm512_mask_loadu_epi8(load64(src + at + eol), lanes_below(before), src + at);
  store_front(dst + w * WINDOW_BYTES, join_symbols(fast_values(chars, outside, lut), lut),
              WINDOW_BYTES);
}

template <std::size_t width, std::size_t eol, std::size_t... w, std::size_t... l>
B64_AVX512 inline bool decode_period_batch(const u8* src, u8* dst, std::uint16_t eol_bytes,
                                           const dec_luts& lut, std::index_sequence<w...>,
                                           std::index_sequence<l...>) {
  __m512i outside = _mm512_setzero_si512();
  (decode_period_window<width, eol, w>(src, dst, outside, lut), ...);
  const std::uint32_t ends_missed =
      (line_end_missed<eol>(src + l * (width + eol) + width, eol_bytes) | ...);
  return ends_missed == 0 && only_symbols(outside);
}

// Batches of period_lines from `at`, a line's start, while they keep to the
// shape and the text and room allow.
template <std::size_t width, std::size_t eol>
B64_AVX512 inline void decode_period_batches(line_place& at, u8*& to, const u8* end,
                                             const u8* room_end, std::uint16_t eol_bytes,
                                             const dec_luts& lut) {
  using P = period_lines<width, eol>;
  constexpr std::ptrdiff_t reads = P::TEXT + WINDOW_CHARS + 2, writes = P::WINDOWS * WINDOW_BYTES;
  while (end - at.src >= reads && room_end - to >= writes &&
         decode_period_batch<width, eol>(at.src, to, eol_bytes, lut,
                                         std::make_index_sequence<P::WINDOWS>(),
                                         std::make_index_sequence<P::LINES>())) {
    at.src += P::TEXT;
    to += writes;
  }
}

// eol 0: lines of LONG_LINES symbols or more, with either line end.
template <std::size_t eol, std::size_t... w>
B64_AVX512 inline bool decode_lines_batch(line_place& at, u8* dst, const line_shape& shape,
                                          std::size_t wrap, const dec_luts& lut,
                                          std::index_sequence<w...>) {
  __m512i outside = _mm512_setzero_si512();
  if constexpr (eol == 0)
    (decode_lines_window(at, dst + w * WINDOW_BYTES, shape, outside, lut), ...);
  else
    (decode_short_lines_window<eol>(at, dst + w * WINDOW_BYTES, shape, wrap, outside, lut), ...);
  return at.ends_missed == 0 && only_symbols(outside);
}

// Batches of lines of `shape` from src while they keep to it and the text
// and room allow; moves src, dst and the shape's column past them. A
// function of its own, with its own copies of the shape and the tables,
// which no store through dst may then change; one instance for lines of
// LONG_LINES symbols or more, most of whose windows hold no line end (eol
// 0), one for shorter lines of each line end. The place in the lines stays
// in registers from batch to batch, and is kept back only where a batch
// failed.
template <std::size_t eol>
B64_AVX512 __attribute__((noinline)) void decode_line_batches(const u8*& src, u8*& dst,
                                                              const u8* end, const u8* room_end,
                                                              line_shape& shape_at) {
  const dec_luts lut = decoding_tables();
  const line_shape shape = shape_at;
  const std::size_t wrap = shape.width - WINDOW_CHARS;
  constexpr std::size_t windows = eol == 0 ? BATCH_WINDOWS : SHORT_LINE_BATCH_WINDOWS;
  const std::ptrdiff_t reads = line_batch_reads<WINDOW_CHARS, windows>(shape);
  constexpr std::ptrdiff_t writes = windows * WINDOW_BYTES;
  line_place at = {src, shape.width - shape.column, 0};
  u8* to = dst;
  if constexpr (eol != 0) {
    if (shape.width == WINDOW_CHARS) {
      const __mmask64 before_end = _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(at.to_end));
      while (end - at.src >= reads && room_end - to >= writes &&
             decode_window_lines_batch<eol>(at.src, to, before_end, at.to_end, shape.eol_bytes, lut,
                                            std::make_index_sequence<windows>())) {
        at.src += windows * (WINDOW_CHARS + eol);
        to += writes;
      }
    }
    constexpr bool has_period = eol == 2;  // 72 LF is the tool's own step
    if (shape.width == 76 || (has_period && shape.width == 72)) {
      // Window by window to a line's start, where the period's places hold
      // (lines of whole groups reach one within a period).
      for (std::size_t w = 0; w < WINDOW_CHARS && at.to_end != shape.width; ++w) {
        line_place next = at;
        if (end - at.src < reads || room_end - to < writes ||
            !decode_lines_batch<eol>(next, to, shape, wrap, lut, std::make_index_sequence<1>()))
          break;
        at = next;
        to += WINDOW_BYTES;
      }
      if (at.to_end == shape.width) {
        if (shape.width == 76)
          decode_period_batches<76, eol>(at, to, end, room_end, shape.eol_bytes, lut);
        else if constexpr (has_period)
          decode_period_batches<72, eol>(at, to, end, room_end, shape.eol_bytes, lut);
      }
    }
  }
  while (end - at.src >= reads && room_end - to >= writes) {
    line_place next = at;
    if (!decode_lines_batch<eol>(next, to, shape, wrap, lut, std::make_index_sequence<windows>()))
      break;
    at = next;
    to += writes;
  }
  src = at.src;
  dst = to;
  shape_at.column = shape.width - at.to_end;
}

// 128 symbols and more measured faster with the predicted walk (0.69
// against 0.61 of memcpy at 1 MB); 64 to 100 with the CMOVs, against the
// mask arithmetic, 1.05-1.10 times faster at 100 KB and 1 MB, and as fast
// as GCC's branches, in fewer instructions.
constexpr std::size_t LONG_LINES = 2 * WINDOW_CHARS;

B64_AVX512 inline void decode_lines_of_one_length(const u8*& src, u8*& dst, const u8* end,
                                                  const u8* room_end, line_shape& shape) {
  if (shape.width >= LONG_LINES)
    decode_line_batches<0>(src, dst, end, room_end, shape);
  else if (shape.eol == 1)
    decode_line_batches<1>(src, dst, end, room_end, shape);
  else
    decode_line_batches<2>(src, dst, end, room_end, shape);
}

struct avx512_decoding {
  static constexpr std::size_t WINDOW_CHARS = avx512::WINDOW_CHARS;
  static constexpr std::size_t WINDOW_BYTES = avx512::WINDOW_BYTES;
  static constexpr std::ptrdiff_t WINDOW_READS = WINDOW_CHARS + 4;
  static constexpr std::ptrdiff_t WINDOW_WRITES = WINDOW_BYTES;  // a masked store
  static constexpr std::size_t BATCH_WINDOWS = avx512::BATCH_WINDOWS;
  static constexpr std::ptrdiff_t BATCH_WRITES = BATCH_WINDOWS * WINDOW_BYTES;

  dec_luts lut;
  vector_step<DEC_WIDE.TEXT, DEC_WIDE.OUT> lines8;
  vector_step<DEC_LINE.TEXT, DEC_LINE.OUT> lines1;
  // The shape of lines of one length, once the run has met a line end;
  // none sought at the start, by the hook's own member initialisers.
  line_shape_hook lines;

  B64_AVX512 static vector_marks marks_of(__m512i chars) {
    std::uint64_t breaks = 0;
    for (const u8 b : B64_LINE_BREAKS)
      breaks |= _mm512_cmpeq_epi8_mask(chars, _mm512_set1_epi8(static_cast<char>(b)));
    return {breaks, _mm512_cmpeq_epi8_mask(chars, _mm512_set1_epi8(PAD))};
  }

  B64_AVX512 vector_marks marks(const u8* src) const { return marks_of(load64(src)); }

  // Writes 64 bytes. A window without a mark has nothing to squeeze and is
  // stored as it is: the compress is asked only for what it changes.
  B64_AVX512 std::size_t squeeze(u8* to, const u8* src, std::uint64_t drop) const {
    const __m512i chars = load64(src);
    if (drop == 0) {
      _mm512_storeu_si512(to, chars);
      return WINDOW_CHARS;
    }
    _mm512_storeu_si512(to, _mm512_maskz_compress_epi8(~drop, chars));
    return WINDOW_CHARS - static_cast<std::size_t>(__builtin_popcountll(drop));
  }

  B64_AVX512 void decode_window(const u8* src, u8* dst) const {
    const __m512i chars = load64(src);
    __m512i outside = _mm512_setzero_si512();
    const __m512i v = fast_values(chars, outside, lut);
    if (only_symbols(outside))
      store_front(dst, join_symbols(v, lut), WINDOW_BYTES);
    else
      store_front(dst, join_any(exact_values(chars, lut), lut), WINDOW_BYTES);
  }

  // The first n symbols at src, whole groups fewer than a window, each byte
  // by its own rule as decode_window does; the lanes past them are loaded
  // as 'A', a symbol, so that they keep the window to the alphabet path.
  // Writes n / 4 * 3 bytes.
  B64_AVX512 void decode_groups(const u8* src, std::size_t n, u8* dst) const {
    const __m512i chars = _mm512_mask_loadu_epi8(_mm512_set1_epi8('A'), lanes_below(n), src);
    __m512i outside = _mm512_setzero_si512();
    const __m512i v = fast_values(chars, outside, lut);
    if (only_symbols(outside))
      store_front(dst, join_symbols(v, lut), n / 4 * 3);
    else
      store_front(dst, join_any(exact_values(chars, lut), lut), n / 4 * 3);
  }

  // The text's last bytes, fewer than a window takes: the whole groups of
  // the symbols before the first line break or pad among them, in one
  // masked window, where the scalar loop took up to 67 symbols (a tenth of
  // one line's time at 10 KB). Moves both pointers past them.
  B64_AVX512 void decode_text_end(const u8*& src, const u8* end, u8*& dst,
                                  const u8* room_end) const {
    const std::size_t left = static_cast<std::size_t>(end - src);
    const __mmask64 in_text = lanes_below(left);
    const __m512i chars = _mm512_maskz_loadu_epi8(in_text, src);
    const vector_marks m = marks_of(chars);
    const std::uint64_t marks = (m.breaks | m.pads) & in_text;
    std::size_t symbols = marks == 0 ? left : static_cast<std::size_t>(__builtin_ctzll(marks));
    if (symbols > WINDOW_CHARS) symbols = WINDOW_CHARS;
    const std::size_t room = static_cast<std::size_t>(room_end - dst) / 3 * 4;
    const std::size_t n = (symbols < room ? symbols : room) / 4 * 4;
    if (n == 0) return;
    decode_groups(src, n, dst);
    src += n;
    dst += n / 4 * 3;
  }

  // The tables copied, so that they stay in registers through the batch's
  // stores, which might otherwise write them.
  B64_AVX512 bool decode_batch(const u8* src, u8* dst) const {
    const dec_luts tables = lut;
    __m512i outside = _mm512_setzero_si512();
    for (std::size_t w = 0; w < BATCH_WINDOWS; ++w)
      store_front(
          dst + w * WINDOW_BYTES,
          join_symbols(fast_values(load64(src + w * WINDOW_CHARS), outside, tables), tables),
          WINDOW_BYTES);
    return only_symbols(outside);
  }

  // The hand-over of lines of one length shorter than this kernel's
  // windows, which may put two line ends in one, to AVX2's step over such
  // lines, ahead there: the narrowest lines that it takes, and the step.
  static constexpr std::size_t HANDED_LINES_MIN_WIDTH = avx2::LINES_MIN_WIDTH;
  B64_AVX512 static void take_handed_lines(const u8*& src, u8*& dst, const u8* end,
                                           const u8* room_end, line_shape& shape) {
    avx2::decode_lines_of_one_length(src, dst, end, room_end, shape);
  }

  // Where a step over lines stopped with less text left than this, no
  // batch of them follows and the shape is not sought again: a second
  // search took as long as the first, at a 10 KB block's end.
  static constexpr std::ptrdiff_t LINES_SOUGHT_REST = SHORT_LINE_BATCH_WINDOWS * WINDOW_CHARS;

  // Lines of one length, once a line end has shown them; then the steps
  // over the tool's own lines, eight at a time or one. Room never runs
  // short for those: every step writes three bytes for four symbols it
  // took, as the room counts them. The guards say so nonetheless.
  B64_AVX512 bool take_step(const u8*& src, u8*& dst, const u8* end, const u8* room_end) {
    if (lines.shape.width != 0) {
      // The steps, out of line, get copies: had the run's own pointers
      // and state gone to them by address, GCC would keep those in memory
      // through the whole run, and reload the tables after every store.
      const u8* const from = src;
      const u8* at = src;
      u8* to = dst;
      line_shape shape = lines.shape;
      if (shape.width >= LINES_MIN_WIDTH)
        decode_lines_of_one_length(at, to, end, room_end, shape);
      else
        take_handed_lines(at, to, end, room_end, shape);
      src = at;
      dst = to;
      // The lines no longer keep to it, or the text ends; sought again only
      // where a batch of lines could still follow.
      lines.stopped(src != from && end - src >= LINES_SOUGHT_REST);
      if (src != from) return true;
    }
    // The line feeds checked before a step is tried, so that text with none
    // in place costs a few compares; each step with its own copy of the
    // tables, which stays in registers through the step's stores.
    const auto lines8_apply = [&]() B64_AVX512 {
      return static_cast<std::size_t>(end - src) >= DEC_WIDE.TEXT &&
             static_cast<std::size_t>(room_end - dst) >= DEC_WIDE.OUT &&
             b64_line_feeds_at<WIDE_LINES>(src);
    };
    const auto decode_lines8 = [&]() B64_AVX512 {
      const dec_luts tables = lut;
      return decode_step_windows<DEC_WIDE>(src, dst, tables);
    };
    if (lines8.take(src, dst, lines8_apply, decode_lines8)) {
      // More of them follow as a rule: taken here, step after step, not
      // through the run's loop and the checks it makes before each step.
      // A step that fails here is tried again, and given up, by the next
      // call, where a step is tried first.
      const dec_luts tables = lut;
      while (lines8_apply() && decode_step_windows<DEC_WIDE>(src, dst, tables)) {
        src += DEC_WIDE.TEXT;
        dst += DEC_WIDE.OUT;
      }
      return true;
    }
    const auto lines1_apply = [&]() B64_AVX512 {
      if (!(static_cast<std::size_t>(end - src) >= DEC_LINE.TEXT &&
            static_cast<std::size_t>(room_end - dst) >= DEC_LINE.OUT && b64_line_feeds_at<1>(src)))
        return false;
      // And its first window clean: on text of short runs a line feed
      // often stands where the line's would, and the step decoded two
      // windows to fail.
      const vector_marks m = marks(src);
      return (m.breaks | m.pads) == 0;
    };
    const auto decode_lines1 = [&]() B64_AVX512 {
      const dec_luts tables = lut;
      return decode_step_windows<DEC_LINE>(src, dst, tables);
    };
    return lines1.take(src, dst, lines1_apply, decode_lines1);
  }

  // The run's first line end: do lines of one length start here?
  B64_AVX512 bool meet_line_end(const u8* src, const u8* end, std::uint64_t breaks) {
    return lines.meet<HANDED_LINES_MIN_WIDTH, LINE_SHAPE_LOOK>(src, end, breaks);
  }
};

static_assert(vector_decoding<avx512_decoding>);

// Flattened: the loop calls decode_batch in two places, and GCC would not
// inline it into both.
B64_AVX512 __attribute__((flatten)) vector_stop decode_run(b64_decoder& decoder, const u8*& text_at,
                                                           u8*& out_at, const u8* end,
                                                           const u8* room_end) {
  // Member by member: from a braced initialiser, designated or not, GCC 12
  // clears the whole object first (448 bytes with its padding, `rep stos`),
  // which on text with a pad at every turn, a run each, took a quarter of
  // the run's time.
  avx512_decoding k;
  k.lut = decoding_tables();
  k.lines8 = {.retry_from = text_at, .run_from = text_at};
  k.lines1 = {.retry_from = text_at, .run_from = text_at};
  return vector_decode_run(k, decoder, text_at, out_at, end, room_end);
}

std::size_t decode_block(b64_decoder& decoder, std::span<const std::uint8_t> text,
                         std::uint8_t* out) {
  return drive_vector_decoder(decoder, text, out, decode_run);
}

}  // namespace
}  // namespace avx512

const b64_kernel* b64_avx512_kernel() {
  static constexpr b64_kernel AVX512_KERNEL = {b64_kernel_name(b64_kernel_kind::avx512),
                                               avx512::encode_block, avx512::decode_block};
  return b64_cpu_runs_avx512_kernel() ? &AVX512_KERNEL : nullptr;
}

#else

const b64_kernel* b64_avx512_kernel() { return nullptr; }

#endif
