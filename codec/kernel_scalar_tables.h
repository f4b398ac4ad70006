// The scalar kernel's lookup tables, computed from the symbol and group
// rules (base64.h, through tables.h) and proved against them at compile
// time, as every kernel keeps its own.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "codec/base64.h"
#include "codec/tables.h"

namespace scalar {

// ---- Encoding two symbols at a time ----------------------------------------

// Twelve bits (two 6-bit values, the first in the high half) to their two
// characters, in text order: half a group per lookup, 8 KiB in all.
using symbol_pair = std::array<std::uint8_t, 2>;

inline constexpr std::array<symbol_pair, 4096> ENCODE_PAIR_TABLE = [] {
  std::array<symbol_pair, 4096> t{};
  for (unsigned bits = 0; bits < 4096; ++bits)
    t[bits] = {B64_ENCODE_TABLE[bits >> 6], B64_ENCODE_TABLE[bits & 63]};
  return t;
}();

constexpr bool encode_pair_table_is_sound() {
  for (unsigned bits = 0; bits < 4096; ++bits) {
    const symbol_pair pair = ENCODE_PAIR_TABLE[bits];
    if (pair[0] !=
            static_cast<std::uint8_t>(b64_encode_symbol(static_cast<std::uint8_t>(bits >> 6))) ||
        pair[1] !=
            static_cast<std::uint8_t>(b64_encode_symbol(static_cast<std::uint8_t>(bits & 63))))
      return false;
  }
  return true;
}
static_assert(encode_pair_table_is_sound());

// ---- Decoding a group with four lookups -------------------------------------

// A group decodes into a 32-bit word that is stored as it stands: its three
// bytes land in text order at offsets 0 to 2, and offset 3, which the next
// group overwrites, carries the mark of a line break or a pad. The bit position of
// the byte stored at an offset depends on the host's byte order.
static_assert(std::endian::native == std::endian::little ||
              std::endian::native == std::endian::big);
constexpr unsigned lane_shift(unsigned offset) {
  return std::endian::native == std::endian::little ? 8 * offset : 8 * (3 - offset);
}

// Set in a decoded word when one of the four symbols is a line break or a
// pad: such a group goes to the byte-by-byte loop instead.
inline constexpr std::uint32_t BREAK_OR_PAD_MARK = std::uint32_t{0x80} << lane_shift(3);

constexpr std::uint32_t word_of(b64_octets bytes) {
  return std::uint32_t{bytes.bytes[0]} << lane_shift(0) |
         std::uint32_t{bytes.bytes[1]} << lane_shift(1) |
         std::uint32_t{bytes.bytes[2]} << lane_shift(2);
}

// One table per position in the group: what a byte there adds to the
// decoded word. b64_join combines its four values only by OR of parts that
// each depend on one value (the fourth unmasked), so the OR of the four
// lookups is the group's word.
inline constexpr std::array<std::array<std::uint32_t, 256>, 4> DECODE_POSITION_TABLES = [] {
  std::array<std::array<std::uint32_t, 256>, 4> t{};
  for (unsigned c = 0; c < 256; ++c) {
    const std::uint8_t v = B64_DECODE_TABLE[c];
    const std::uint32_t mark =
        b64_is_break_or_pad(static_cast<std::uint8_t>(c)) ? BREAK_OR_PAD_MARK : 0;
    t[0][c] = word_of(b64_join(v, 0, 0, 0)) | mark;
    t[1][c] = word_of(b64_join(0, v, 0, 0)) | mark;
    t[2][c] = word_of(b64_join(0, 0, v, 0)) | mark;
    t[3][c] = word_of(b64_join(0, 0, 0, v)) | mark;
  }
  return t;
}();

// Every byte at every position, beside neighbours that set all, none and
// some of their value bits (including fallback values above 63): the OR of
// the lookups is the mark exactly when a byte is a line break or a pad, and
// otherwise the
// bytes b64_join gives.
constexpr bool decode_position_tables_are_sound() {
  constexpr std::uint8_t neighbours[] = {'A', '/', 'g', 0x3A, 0x7B, 0xFF};
  const auto& t = DECODE_POSITION_TABLES;
  for (unsigned position = 0; position < 4; ++position) {
    for (unsigned c = 0; c < 256; ++c) {
      for (const std::uint8_t n : neighbours) {
        std::uint8_t group[4] = {n, n, n, n};
        group[position] = static_cast<std::uint8_t>(c);
        const std::uint32_t word =
            t[0][group[0]] | t[1][group[1]] | t[2][group[2]] | t[3][group[3]];
        const bool marked = b64_is_break_or_pad(group[position]);
        if (((word & BREAK_OR_PAD_MARK) != 0) != marked) return false;
        const b64_octets want = b64_join(b64_decode_symbol(group[0]), b64_decode_symbol(group[1]),
                                         b64_decode_symbol(group[2]), b64_decode_symbol(group[3]));
        if ((word & ~(std::uint32_t{0xFF} << lane_shift(3))) != word_of(want)) return false;
      }
    }
  }
  return true;
}
static_assert(decode_position_tables_are_sound());

}  // namespace scalar
