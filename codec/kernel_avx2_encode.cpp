// The AVX2 kernel's encoder (the decoder and the kernel's entry are in
// kernel_avx2.cpp). The steps are those of Muła and Lemire, "Faster Base64
// encoding and decoding using AVX2 instructions" (2018): a byte shuffle and
// two multiplies split bytes into 6-bit fields, a pshufb-based lookup turns
// fields into symbols. What is the tool's own: the line feeds of its
// 72-column text are written four lines at a time, whose 288 symbols are
// nine whole vectors.
//
// Bit layouts below: most significant bit first; letters a..d are the bits
// of the four 6-bit fields of a group.
#if defined(__x86_64__)

#include <cstddef>
#include <utility>

#include "codec/kernel_avx2.h"
#include "codec/kernel_scalar.h"

namespace avx2 {
namespace {

struct enc_luts {
  __m256i spread_inside, spread_edge, shift;
};

// 24 input bytes, 12 to a 128-bit lane. Inside a block one load from 4
// bytes before them puts them at bytes 4..15 of the low lane and 0..11 of
// the high one; at the edges of a block two loads read nothing outside
// [src, src + 24) and put them at 0..11 and 4..15.
constexpr std::size_t INSIDE_READS_AROUND = 4;  // bytes read before and after

B64_AVX2 inline __m256i load24_inside(const u8* src) { return load32(src - INSIDE_READS_AROUND); }

B64_AVX2 inline __m256i load24_edge(const u8* src) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// 24 bytes to 32 symbols; `spread` fits the lane layout of the load.
B64_AVX2 inline __m256i encode24(__m256i in, __m256i spread, __m256i shift) {
  // Each group's bytes b0 b1 b2 spread over a 32-bit word as b1 b0 b2 b1
  // (memory order), so that each 16-bit half, read as a number, holds two
  // whole fields:
  //   low half   aaaaaabb bbbbcccc  (b0 b1): a at bits 15..10, b at 9..4
  //   high half  bbbbcccc ccdddddd  (b1 b2): c at bits 11..6,  d at 5..0
  in = _mm256_shuffle_epi8(in, spread);
  // Multiply-shift (Muła and Lemire): mulhi moves a down to bits 5..0 of the
  // low half (x 2^6 >> 16) and c to bits 5..0 of the high half (x 2^10 >>
  // 16); mullo moves b up to bits 13..8 (x 2^4) and d to bits 13..8 (x 2^8).
  //   mulhi  00000000 00aaaaaa | 00000000 00cccccc   (low | high half)
  //   mullo  00bbbbbb 00000000 | 00dddddd 00000000
  //   OR     bytes 00aaaaaa 00bbbbbb 00cccccc 00dddddd in memory order
  const __m256i hi = _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0FC0FC00)),
                                        _mm256_set1_epi32(0x04000040));
  const __m256i lo = _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003F03F0)),
                                        _mm256_set1_epi32(0x01000010));
  const __m256i v = _mm256_or_si256(hi, lo);
  // The class of each value picks what to add (kernel_avx2_tables.h), per
  // lane: v + shift[saturating(v - 51) + (v > 25)], the compare's -1 taken
  // away.
  const __m256i cls = _mm256_sub_epi8(_mm256_subs_epu8(v, _mm256_set1_epi8(ENC_LAST_LETTER)),
                                      _mm256_cmpgt_epi8(v, _mm256_set1_epi8(ENC_LAST_CAPITAL)));
  return _mm256_add_epi8(v, _mm256_shuffle_epi8(shift, cls));
}

// One line: three windows, the last overlapping the second.
template <bool inside>
B64_AVX2 inline void encode_line(const u8* src, u8* dst, const enc_luts& lut) {
  constexpr std::size_t LAST_IN = BYTES_PER_LINE - WINDOW_BYTES;
  constexpr std::size_t LAST_OUT = CHARS_PER_LINE - WINDOW_CHARS;
  static_assert(LAST_IN <= 2 * WINDOW_BYTES && LAST_OUT <= 2 * WINDOW_CHARS);
  const __m256i spread = inside ? lut.spread_inside : lut.spread_edge;
  const auto load = inside ? load24_inside : load24_edge;
  store32(dst, encode24(load(src), spread, lut.shift));
  store32(dst + WINDOW_CHARS, encode24(load(src + WINDOW_BYTES), spread, lut.shift));
  store32(dst + LAST_OUT, encode24(load(src + LAST_IN), spread, lut.shift));
  dst[CHARS_PER_LINE] = '\n';
}

// The first `n` symbols of v at dst (n a multiple of 8 below 32).
template <std::size_t n>
B64_AVX2 inline void store_front(u8* dst, __m256i v) {
  static_assert(n % 8 == 0 && n < WINDOW_CHARS);
  const __m128i lo = _mm256_castsi256_si128(v);
  if constexpr (n >= 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), lo);
  if constexpr (n == 8) _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), lo);
  if constexpr (n == 24)
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), _mm256_extracti128_si256(v, 1));
}

// Window w of the four-line step: its 32 symbols go straight to their
// place. One that holds a line end is stored one byte on, then its front
// again in place, then the line feed between them.
template <std::size_t w>
B64_AVX2 inline void encode_window(const u8* src, u8* dst, const enc_luts& lut) {
  constexpr std::size_t at = window_text_at(w);
  constexpr std::size_t before_end = window_chars_to_line_end(w);
  const __m256i chars =
      encode24(load24_inside(src + w * WINDOW_BYTES), lut.spread_inside, lut.shift);
  if constexpr (before_end < WINDOW_CHARS) {
    store32(dst + at + 1, chars);
    store_front<before_end>(dst + at, chars);
    dst[at + before_end] = '\n';
  } else {
    store32(dst + at, chars);
    if constexpr (before_end == WINDOW_CHARS) dst[at + WINDOW_CHARS] = '\n';
  }
}

template <std::size_t... w>
B64_AVX2 inline void encode_lines4(const u8* src, u8* dst, const enc_luts& lut,
                                   std::index_sequence<w...>) {
  (encode_window<w>(src, dst, lut), ...);
}

// Whole lines straight into the output, line feeds included; the scalar
// loop writes what follows the last whole line.
}  // namespace

B64_AVX2 std::size_t encode_block(std::span<const std::uint8_t> in, std::uint8_t* out) {
  const enc_luts lut = {from_halves(SPREAD_FROM_4, SPREAD_FROM_0),
                        from_halves(SPREAD_FROM_0, SPREAD_FROM_4), broadcast(ENC_SHIFT)};
  const u8* src = in.data();
  const u8* const end = src + in.size();
  u8* dst = out;
  std::size_t lines = in.size() / BYTES_PER_LINE;
  // Whether the inside loads of the next `bytes` bytes, which read a little
  // past them, stay inside the block.
  const auto reads_stay_inside = [&](std::size_t bytes) {
    return static_cast<std::size_t>(end - src) >= bytes + INSIDE_READS_AROUND;
  };
  // The first line with loads that stay inside the block, so that every
  // later one may read before its bytes.
  if (lines > 0) {
    encode_line<false>(src, dst, lut);
    src += BYTES_PER_LINE;
    dst += LINE_SIZE;
    --lines;
  }
  for (; lines >= STEP_LINES && reads_stay_inside(STEP_BYTES); lines -= STEP_LINES) {
    encode_lines4(src, dst, lut, std::make_index_sequence<STEP_WINDOWS>());
    src += STEP_BYTES;
    dst += STEP_TEXT;
  }
  for (; lines > 0; --lines, src += BYTES_PER_LINE, dst += LINE_SIZE) {
    if (reads_stay_inside(BYTES_PER_LINE))
      encode_line<true>(src, dst, lut);
    else
      encode_line<false>(src, dst, lut);
  }
  const std::size_t done = static_cast<std::size_t>(dst - out);
  return done + scalar::encode_block({src, static_cast<std::size_t>(end - src)}, dst);
}

}  // namespace avx2

#endif
