// The lookup tables of the AVX2 kernel, kept apart from its intrinsics.
//
// Every table is computed from the symbol rules (base64.h, through the
// scalar tables of tables.h) and proved against them at compile time, for
// all 64 values or all 256 bytes, so the vector code cannot drift from the
// scalar reference. Each proof mirrors what the vector instructions do with
// the table, lane by lane.
//
// The tables are 16 bytes, the size that one pshufb (vpshufb) looks up in:
// a range or class lookup by nibble, the "pshufb-based lookup" of Muła and
// Lemire, "Faster Base64 encoding and decoding using AVX2 instructions"
// (2018). The kernel broadcasts each into both 128-bit lanes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/base64.h"
#include "codec/tables.h"

namespace avx2 {

using u8 = std::uint8_t;
using table16 = std::array<u8, 16>;

// What pshufb gives for index byte i: 0 if its top bit is set, else the
// entry of its low nibble.
constexpr u8 lookup(const table16& t, unsigned i) { return i & 0x80 ? 0 : t[i & 15]; }

constexpr unsigned row_of(unsigned c) { return c >> 4; }  // the high nibble

// ---- Encoding: bytes to 6-bit values ------------------------------------------

// The byte order that spreads each group of three bytes b0 b1 b2 over a
// 32-bit word as b1 b0 b2 b1, for 12 bytes that start at `first` in a lane.
// Two multiplies then move each 6-bit field into a byte of its own (see
// encode24 in kernel_avx2.cpp).
constexpr table16 spread(unsigned first) {
  table16 t{};
  for (unsigned g = 0; g < 4; ++g) {
    const unsigned b = first + 3 * g;
    t[4 * g] = static_cast<u8>(b + 1);
    t[4 * g + 1] = static_cast<u8>(b);
    t[4 * g + 2] = static_cast<u8>(b + 2);
    t[4 * g + 3] = static_cast<u8>(b + 1);
  }
  return t;
}

// Where a lane's 12 bytes stand: at byte 4 when loaded from 4 bytes before
// them, at byte 0 when loaded from where they start.
inline constexpr table16 SPREAD_FROM_4 = spread(4);
inline constexpr table16 SPREAD_FROM_0 = spread(0);

// ---- Encoding: 6-bit value to symbol ------------------------------------------
//
// A value v becomes v + ENC_SHIFT[class(v)]. The class takes three vector
// operations: saturating(v - 51) + (v > 25), which puts 0..25 in class 0,
// 26..51 in class 1 and each of 52..63 in a class of its own.
inline constexpr u8 ENC_LAST_LETTER = 51;
inline constexpr u8 ENC_LAST_CAPITAL = 25;

constexpr unsigned enc_class(unsigned v) {
  return (v > ENC_LAST_LETTER ? v - ENC_LAST_LETTER : 0) + (v > ENC_LAST_CAPITAL);
}

inline constexpr table16 ENC_SHIFT = [] {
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

// ---- Decoding the alphabet: validity and values ----------------------------------
//
// The fast path of the decoder takes only the 64 symbols of the alphabet and
// proves that it met nothing else: every other byte, the pad and the line
// breaks among them, has a value of its own rule and goes to the exact path
// below. Muła and Lemire's bitmask test: a byte's row (high nibble) owns a
// bit, and the entry of its column (low nibble) clears that bit where the
// column belongs to the alphabet in that row; what is left flags the byte.
// Rows with the same alphabet columns share a bit.
//
// The column table is looked up with the byte itself, not its low nibble,
// so that bytes from 0x80 up find 0 there (pshufb's top bit) and keep their
// row's bit: one operation fewer than masking the nibble.
constexpr bool in_alphabet(unsigned c) {
  for (unsigned v = 0; v < 64; ++v)
    if (B64_ENCODE_TABLE[v] == c) return true;
  return false;
}

struct alphabet_bits {
  table16 by_column;  // bits of the rows in which the column is a symbol
  table16 by_row;     // each row's bit
  bool fits;          // at most eight kinds of row
};

inline constexpr alphabet_bits ALPHABET_BITS = [] {
  alphabet_bits t{{}, {}, true};
  std::uint16_t kinds[8] = {};  // the alphabet columns of each kind of row
  unsigned count = 0;
  for (unsigned row = 0; row < 16; ++row) {
    std::uint16_t columns = 0;
    for (unsigned col = 0; col < 16; ++col)
      if (in_alphabet(row * 16 + col)) columns = static_cast<std::uint16_t>(columns | 1u << col);
    unsigned kind = 0;
    while (kind < count && kinds[kind] != columns) ++kind;
    if (kind == count) {
      if (count == 8) {
        t.fits = false;
        break;
      }
      kinds[count++] = columns;
    }
    t.by_row[row] = static_cast<u8>(1u << kind);
  }
  for (unsigned kind = 0; kind < count; ++kind)
    for (unsigned col = 0; col < 16; ++col)
      if (kinds[kind] >> col & 1) t.by_column[col] = static_cast<u8>(t.by_column[col] | 1u << kind);
  return t;
}();
static_assert(ALPHABET_BITS.fits);

// What the vector test leaves for byte c: nonzero where c is no symbol.
constexpr u8 outside_alphabet(unsigned c) {
  return static_cast<u8>(ALPHABET_BITS.by_row[row_of(c)] & ~lookup(ALPHABET_BITS.by_column, c));
}

constexpr bool alphabet_bits_flag_every_other_byte() {
  for (unsigned c = 0; c < 256; ++c)
    if ((outside_alphabet(c) != 0) == in_alphabet(c)) return false;
  return true;
}
static_assert(alphabet_bits_flag_every_other_byte());

// A symbol's value is the symbol plus an offset that its row decides, for
// all symbols but one: the two symbols of row 2, "+" and "/", take different
// offsets. "/", whose value is 63, takes the offset of "+", which puts it
// above 63, and the minimum with 63 brings it back: one operation fewer
// than Muła and Lemire's compare that moves it to an entry of its own, on
// a path whose shuffles and arithmetic both run at the pipes' limit.
inline constexpr u8 SYM63 = static_cast<u8>(b64_encode_symbol(63));
inline constexpr u8 VALUE_MAX = 63;

struct roll_table {
  table16 offset;  // by row
  bool fits;       // one offset per row, "/" aside
};

inline constexpr roll_table ROLL = [] {
  roll_table t{{}, true};
  bool taken[16] = {};
  for (unsigned c = 0; c < 256; ++c) {
    if (!in_alphabet(c) || c == SYM63) continue;
    const unsigned i = row_of(c);
    const u8 offset = static_cast<u8>(B64_DECODE_TABLE[c] - c);
    if (taken[i] && t.offset[i] != offset) t.fits = false;
    taken[i] = true;
    t.offset[i] = offset;
  }
  return t;
}();
static_assert(ROLL.fits);

// As the vector code computes it: the sum wraps at 256, the minimum is
// unsigned.
constexpr u8 symbol_value(unsigned c) {
  const u8 v = static_cast<u8>(c + ROLL.offset[row_of(c)]);
  return v < VALUE_MAX ? v : VALUE_MAX;
}

constexpr bool roll_reproduces_symbol_values() {
  for (unsigned c = 0; c < 256; ++c)
    if (in_alphabet(c) && symbol_value(c) != B64_DECODE_TABLE[c]) return false;
  return true;
}
static_assert(roll_reproduces_symbol_values());

// ---- Decoding any byte: exact values by range ------------------------------------
//
// Where the text holds bytes outside the alphabet, every byte but the pad
// and the line breaks (which the decoder stops at) still decodes by its own
// rule. Its value is the byte plus an offset that is constant over a few
// ranges: the row picks a slot of offsets; a row where the offset changes
// has a threshold, and bytes above it take the offset of the next slot. One
// symbol, "+", falls outside that pattern and is fixed by a compare.
inline constexpr u8 SYM62 = static_cast<u8>(b64_encode_symbol(62));

constexpr bool break_or_pad(unsigned c) { return b64_is_break_or_pad(static_cast<u8>(c)); }
constexpr u8 dec_offset(unsigned c) { return static_cast<u8>(B64_DECODE_TABLE[c] - c); }

struct dec_rows {
  table16 slot;       // of each row
  table16 threshold;  // of each row, for a signed compare; 0x7F: the row does not split
  table16 offset;     // by slot
  bool consistent;    // at most one change per row and sixteen slots
};

inline constexpr dec_rows DEC_ROWS = [] {
  dec_rows r{{}, {}, {}, true};
  unsigned slots = 0;
  for (unsigned row = 0; row < 16; ++row) {
    // The row's offset below its threshold and, if it splits, above it.
    r.threshold[row] = 0x7F;
    u8 below = 0, above = 0;
    bool first = true, split = false;
    for (unsigned c = row * 16; c < row * 16 + 16; ++c) {
      if (break_or_pad(c) || c == SYM62) continue;
      const u8 off = dec_offset(c);
      if (first) {
        below = off;
        first = false;
      } else if (!split && off != below) {
        split = true;
        r.threshold[row] = static_cast<u8>(c - 1);
        above = off;
      } else if (off != (split ? above : below)) {
        r.consistent = false;
      }
    }
    // The last slot serves again where its offset fits; a split appends the
    // slot above.
    if (slots == 0 || r.offset[slots - 1] != below) r.offset[slots++] = below;
    r.slot[row] = static_cast<u8>(slots - 1);
    if (split) r.offset[slots++] = above;
    if (slots > 16) r.consistent = false;
  }
  return r;
}();
static_assert(DEC_ROWS.consistent);

constexpr unsigned dec_slot(unsigned c) {
  const bool above =
      static_cast<std::int8_t>(c) > static_cast<std::int8_t>(DEC_ROWS.threshold[row_of(c)]);
  return (DEC_ROWS.slot[row_of(c)] + above) & 15;
}

// The range step alone, as the vector code does it.
constexpr u8 dec_ranged(unsigned c) { return static_cast<u8>(c + DEC_ROWS.offset[dec_slot(c)]); }

inline constexpr u8 DEC_FIX62 = static_cast<u8>(B64_DECODE_TABLE[SYM62] - dec_ranged(SYM62));

constexpr bool dec_rows_reproduce_every_value() {
  for (unsigned c = 0; c < 256; ++c) {
    if (break_or_pad(c)) continue;
    const u8 v = static_cast<u8>(dec_ranged(c) + (c == SYM62 ? DEC_FIX62 : 0));
    if (v != B64_DECODE_TABLE[c]) return false;
  }
  return true;
}
static_assert(dec_rows_reproduce_every_value());

// ---- Squeezing line breaks out ------------------------------------------------

// 32 bytes loaded from TAIL_MASK.data() + 32 - f: 0 before position f, 0xFF
// from it on (f from 0 to 32); picks the bytes after a squeezed-out line
// break, or after a line end in a window of lines of one length.
alignas(64) inline constexpr std::array<u8, 64> TAIL_MASK = [] {
  std::array<u8, 64> t{};
  for (unsigned i = 32; i < 64; ++i) t[i] = 0xFF;
  return t;
}();

}  // namespace avx2
