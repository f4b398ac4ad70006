// What the AVX2 kernel's encoder (kernel_avx2_encode.cpp) and decoder
// (kernel_avx2.cpp) share: the target attribute, the loads and stores of a
// vector and the broadcast of its tables, and the kernel's entries: the
// encoder's, which the decoder's file registers with its own, and the step
// over lines of one length, which the AVX-512 kernel hands lines shorter
// than its windows. x86-64 only.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/kernel_avx2_tables.h"
#include "codec/line_layout.h"
#include "codec/vector_decode.h"

// Only the functions marked B64_AVX2 use AVX2 instructions.
#define B64_AVX2 __attribute__((target("avx2")))

namespace avx2 {

// ---- The four-line step -------------------------------------------------------
//
// Four lines of the tool's layout are 216 bytes and 288 symbols: nine
// vectors of 24 bytes and 32 symbols, each of whole groups, with no window
// left over. A window that holds a line end holds it between groups.
constexpr std::size_t WINDOW_CHARS = 32;  // symbols in one vector
constexpr std::size_t WINDOW_BYTES = WINDOW_CHARS / 4 * 3;
constexpr std::size_t STEP_LINES = 4;
constexpr std::size_t STEP_CHARS = STEP_LINES * CHARS_PER_LINE;
constexpr std::size_t STEP_TEXT = STEP_LINES * LINE_SIZE;
constexpr std::size_t STEP_BYTES = STEP_LINES * BYTES_PER_LINE;
constexpr std::size_t STEP_WINDOWS = STEP_CHARS / WINDOW_CHARS;
static_assert(STEP_CHARS % WINDOW_CHARS == 0 && STEP_WINDOWS * WINDOW_BYTES == STEP_BYTES);
static_assert(CHARS_PER_LINE >= WINDOW_CHARS, "a window holds at most one line end");

// Where window w starts in the text, and how many of its symbols stand
// before a line end (WINDOW_CHARS or more: none inside it).
constexpr std::size_t window_text_at(std::size_t w) { return b64_text_offset(w * WINDOW_CHARS); }
constexpr std::size_t window_chars_to_line_end(std::size_t w) {
  return b64_chars_to_line_end(w * WINDOW_CHARS);
}

constexpr bool line_ends_fall_between_groups() {
  for (std::size_t w = 0; w < STEP_WINDOWS; ++w)
    if (window_chars_to_line_end(w) % 4 != 0) return false;
  return true;
}
static_assert(line_ends_fall_between_groups());
// The windows over the tool's 72-column lines (offsets in the text; "\n"
// a line feed):
//   window  text                       symbols before the line end
//   0       0..31
//   1       32..63
//   2       64..71  \n  73..96         8
//   3       97..128
//   4       129..144 \n 146..161       16
//   5       162..193
//   6       194..217 \n 219..226       24
//   7       227..258
//   8       259..290 \n                32: the step's last line feed
static_assert(window_text_at(2) == 64 && window_text_at(3) == 97 && window_text_at(4) == 129 &&
                  window_text_at(8) == 259 && window_chars_to_line_end(2) == 8 &&
                  window_chars_to_line_end(4) == 16 && window_chars_to_line_end(6) == 24 &&
                  window_chars_to_line_end(8) == 32 && STEP_TEXT == 292,
              "the drawing above");

B64_AVX2 inline __m256i broadcast(const table16& t) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
}

B64_AVX2 inline __m256i from_halves(const table16& low, const table16& high) {
  return _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low.data())),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(high.data())));
}

B64_AVX2 inline __m256i load32(const u8* src) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
}

B64_AVX2 inline void store32(u8* dst, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), v);
}

// The kernel's block converters, with the contracts of b64_encode_block
// and b64_decode_block.
std::size_t encode_block(std::span<const std::uint8_t> in, std::uint8_t* out);
std::size_t decode_block(b64_decoder& decoder, std::span<const std::uint8_t> text,
                         std::uint8_t* out);

// The narrowest lines of one length that the step below takes: a window
// then holds one line end at most.
inline constexpr std::size_t LINES_MIN_WIDTH = WINDOW_CHARS;

// Batches of windows over lines of `shape` (LINES_MIN_WIDTH symbols or more) from src
// while they keep to it and the text and room allow: moves src, dst and the
// shape's column past them. The AVX-512 kernel hands this step the lines
// shorter than its own windows.
void decode_lines_of_one_length(const u8*& src, u8*& dst, const u8* end, const u8* room_end,
                                line_shape& shape);

}  // namespace avx2

#endif
