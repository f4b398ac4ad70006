// The symbol rules as two lookup tables, computed at compile time so that
// the alphabet is never written out a second time: every kernel's own
// tables are computed from these and proved against them.
#pragma once

#include <array>
#include <cstdint>

#include "codec/base64.h"

inline constexpr std::array<std::uint8_t, 64> B64_ENCODE_TABLE = [] {
  std::array<std::uint8_t, 64> t{};
  for (unsigned v = 0; v < 64; ++v)
    t[v] = static_cast<std::uint8_t>(b64_encode_symbol(static_cast<std::uint8_t>(v)));
  return t;
}();

inline constexpr std::array<std::uint8_t, 256> B64_DECODE_TABLE = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned c = 0; c < 256; ++c) t[c] = b64_decode_symbol(static_cast<std::uint8_t>(c));
  return t;
}();
