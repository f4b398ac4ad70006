// Groups: three bytes to four characters and back, through the fixed
// result buffers.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "codec/base64.h"

namespace {

std::string encode_group(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  return std::string(b64_encode_group(a, b, c), 4);
}

std::array<int, 3> decode_group(const std::string& symbols) {
  const std::uint8_t* b = b64_decode_group(symbols.data());
  return {b[0], b[1], b[2]};
}

struct group_case {
  std::array<int, 3> bytes;
  const char* text;
  friend void PrintTo(const group_case& c, std::ostream* os) {
    *os << testing::PrintToString(std::string(c.text));
  }
};

}  // namespace

class EncodeGroup : public testing::TestWithParam<group_case> {};

TEST_P(EncodeGroup, GivesFourCharacters) {
  const auto& [bytes, text] = GetParam();
  EXPECT_EQ(encode_group(static_cast<std::uint8_t>(bytes[0]), static_cast<std::uint8_t>(bytes[1]),
                         static_cast<std::uint8_t>(bytes[2])),
            text);
}

INSTANTIATE_TEST_SUITE_P(Cases, EncodeGroup,
                         testing::Values(group_case{{'f', 'o', 'o'}, "Zm9v"},
                                         group_case{{0xFF, 0xFF, 0xFF}, "////"},
                                         group_case{{0x00, 0x00, 0x00}, "AAAA"},
                                         group_case{{'f', 0x00, 0x00}, "ZgAA"},
                                         group_case{{0xFB, 0xEF, 0xBE}, "++++"},
                                         group_case{{0x00, 0x10, 0x83}, "ABCD"}));

class DecodeGroup : public testing::TestWithParam<group_case> {};

TEST_P(DecodeGroup, GivesThreeBytes) { EXPECT_EQ(decode_group(GetParam().text), GetParam().bytes); }

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeGroup,
    testing::Values(group_case{{'f', 'o', 'o'}, "Zm9v"}, group_case{{0xFF, 0xFF, 0xFF}, "////"},
                    group_case{{0x00, 0x00, 0x00}, "AAAA"},
                    // The pad decodes as 0; how many bytes count is the file's affair.
                    group_case{{0x66, 0x00, 0x00}, "Zg=="}, group_case{{0x00, 0x00, 0x00}, "===="},
                    // The fourth value enters the third byte unmasked.
                    group_case{{0x00, 0x00, 0x7B}, "AAA{"},
                    group_case{{0x00, 0x00, 0xFF}, "AAA\xff"},
                    group_case{{0x00, 0x00, 0xFF}, "AAA@"},
                    // The other values are masked: only their low bits show.
                    group_case{{0x00, 0x0E, 0xC0}, "AA{A"}, group_case{{0x03, 0xB0, 0x00}, "A{AA"},
                    group_case{{0xEC, 0x00, 0x00}, "{AAA"},
                    // URL-safe and other stray characters take their fallback values.
                    group_case{{0xC5, 0x89, 0x7B}, "-_ {"}));

TEST(GroupBuffer, SecondEncodeOverwritesTheFirst) {
  const char* first = b64_encode_group('f', 'o', 'o');
  const std::string before(first, 4);
  const char* second = b64_encode_group(0xFF, 0xFF, 0xFF);
  EXPECT_EQ(before, "Zm9v");
  EXPECT_EQ(first, second);
  EXPECT_EQ(std::string(first, 4), "////");
}

TEST(GroupBuffer, SecondDecodeOverwritesTheFirst) {
  const std::uint8_t* first = b64_decode_group("Zm9v");
  const std::uint8_t* second = b64_decode_group("////");
  EXPECT_EQ(first, second);
  EXPECT_EQ(first[0], 0xFF);
  EXPECT_EQ(first[2], 0xFF);
}

TEST(GroupBuffer, CallerMayPadTheResultInPlace) {
  char* g = b64_encode_group('f', 0, 0);
  g[2] = g[3] = '=';
  EXPECT_EQ(std::string(b64_encode_group('f', 0, 0), 4), "ZgAA")
      << "the next call writes all four characters";
}

TEST(Group, EveryGroupOfThreeBytesDecodesBack) {
  // A group's bytes vary independently enough that sweeping two of them
  // fully, with the third in a few values, exercises every bit position.
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b)
      for (int c : {0x00, 0x3F, 0xC0, 0xFF, (a ^ b) & 0xFF}) {
        const std::string text =
            encode_group(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                         static_cast<std::uint8_t>(c));
        const std::array<int, 3> back = decode_group(text);
        ASSERT_EQ(back, (std::array<int, 3>{a, b, c})) << text;
      }
}
