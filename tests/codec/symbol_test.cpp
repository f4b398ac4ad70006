// Single symbols: the alphabet both ways and the fallback value of every
// byte outside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "codec/base64.h"

namespace {

// The standard alphabet, written out independently of the codec.
const std::string ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value each byte decodes to, by ranges of bytes: the alphabet and pad,
// then the fallback ranges for everything else.
struct decode_range {
  unsigned first, last;  // bytes, inclusive
  int offset;            // value = byte + offset, modulo 256
};

const decode_range DECODE_RANGES[] = {
    {'A', 'Z', -0x41},         // 0..25
    {'a', 'z', -0x47},         // 26..51
    {'0', '9', +4},            // 52..61
    {'+', '+', 62 - '+'},      //
    {'/', '/', 63 - '/'},      //
    {'=', '=', -'='},          // the pad is 0
    {0x00, 0x2A, +4},          // below "+"
    {0x2C, 0x2E, +4},          // "," "-" "."
    {0x3A, 0x3C, 249 - 0x3A},  // ":" ";" "<"
    {0x3E, 0x40, 253 - 0x3E},  // ">" "?" "@"
    {0x5B, 0x60, 20 - 0x5B},   // "[" .. "`"
    {0x7B, 0xFF, 0},           // "{" and above give themselves
};

}  // namespace

TEST(Symbol, EncodesEachValueToTheStandardAlphabet) {
  ASSERT_EQ(ALPHABET.size(), 64u);
  for (unsigned v = 0; v < 64; ++v)
    EXPECT_EQ(b64_encode_symbol(static_cast<std::uint8_t>(v)), ALPHABET[v]) << "value " << v;
}

TEST(Symbol, DecodesEveryByteByTheFallbackRanges) {
  int expected[256];
  int covered[256] = {};
  for (int& e : expected) e = -1;
  for (const decode_range& r : DECODE_RANGES)
    for (unsigned c = r.first; c <= r.last; ++c) {
      expected[c] = (static_cast<int>(c) + r.offset + 256) % 256;
      ++covered[c];
    }
  for (unsigned c = 0; c < 256; ++c) {
    ASSERT_EQ(covered[c], 1) << "byte " << c << " must lie in exactly one range";
    EXPECT_EQ(b64_decode_symbol(static_cast<std::uint8_t>(c)), expected[c])
        << "byte 0x" << std::hex << c;
  }
}

TEST(Symbol, DecodingInvertsEncoding) {
  for (unsigned v = 0; v < 64; ++v)
    EXPECT_EQ(b64_decode_symbol(
                  static_cast<std::uint8_t>(b64_encode_symbol(static_cast<std::uint8_t>(v)))),
              v);
}

struct symbol_case {
  char symbol;
  int value;
  friend void PrintTo(const symbol_case& c, std::ostream* os) {
    *os << "byte " << int(static_cast<unsigned char>(c.symbol));
  }
};

class SymbolEdge : public testing::TestWithParam<symbol_case> {};

TEST_P(SymbolEdge, DecodesTo) {
  EXPECT_EQ(b64_decode_symbol(static_cast<std::uint8_t>(GetParam().symbol)), GetParam().value);
}

// URL-safe characters are not recognised as such; a space and "{" take
// their fallback values; the pad decodes as 0.
INSTANTIATE_TEST_SUITE_P(Cases, SymbolEdge,
                         testing::Values(symbol_case{'-', 49}, symbol_case{'_', 24},
                                         symbol_case{' ', 36}, symbol_case{'{', 123},
                                         symbol_case{'=', 0}, symbol_case{'\t', 13},
                                         symbol_case{'\0', 4}, symbol_case{'\xff', 255},
                                         symbol_case{'@', 255}, symbol_case{':', 249}));

// Usable at compile time, so tables can be derived from it.
static_assert(b64_decode_symbol('/') == 63 && b64_encode_symbol(62) == '+');
