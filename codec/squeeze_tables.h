// The table that squeezes line breaks out of 8 bytes with one byte shuffle,
// for the vector kernels that have no compress instruction (AVX2, NEON):
// computed at compile time and checked against the decoder's rule here.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "codec/base64.h"

// For each set of line-break positions among 8 bytes (bit i: byte i), the
// positions of the other bytes in order, then 0x80 (a byte shuffle's
// "nothing") in the places left over: one shuffle by the entry moves the
// bytes that are kept to the front, as a decoder that skips the breaks
// meets them.
inline constexpr std::array<std::array<std::uint8_t, 8>, 256> B64_SQUEEZE_TABLE = [] {
  std::array<std::array<std::uint8_t, 8>, 256> t{};
  for (unsigned breaks = 0; breaks < 256; ++breaks) {
    unsigned kept = 0;
    for (unsigned i = 0; i < 8; ++i)
      if ((breaks >> i & 1) == 0) t[breaks][kept++] = static_cast<std::uint8_t>(i);
    while (kept < 8) t[breaks][kept++] = 0x80;
  }
  return t;
}();

// How many bytes each entry keeps.
inline constexpr std::array<std::uint8_t, 256> B64_SQUEEZE_KEPT = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned breaks = 0; breaks < 256; ++breaks)
    t[breaks] = static_cast<std::uint8_t>(8 - std::popcount(breaks));
  return t;
}();

// Each entry, applied to 8 bytes with line breaks where its bits say, gives
// the bytes the scalar loop keeps, in its order, as many as the bits leave.
constexpr bool b64_squeeze_table_is_sound() {
  for (unsigned breaks = 0; breaks < 256; ++breaks) {
    std::uint8_t bytes[8];
    for (unsigned i = 0; i < 8; ++i)
      bytes[i] = (breaks >> i & 1) != 0 ? std::uint8_t{'\n'} : static_cast<std::uint8_t>('A' + i);
    std::size_t kept = 0;
    for (unsigned i = 0; i < 8; ++i) {
      if (b64_is_line_break(bytes[i])) continue;
      if (B64_SQUEEZE_TABLE[breaks][kept++] != i) return false;
    }
    if (kept != B64_SQUEEZE_KEPT[breaks]) return false;
    for (; kept < 8; ++kept)
      if (B64_SQUEEZE_TABLE[breaks][kept] != 0x80) return false;
  }
  return true;
}
static_assert(b64_squeeze_table_is_sound());
