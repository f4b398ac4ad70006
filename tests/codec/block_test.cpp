// The block converters against the group-by-group reference, on random
// data cut into random blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "support/random_data.h"
#include "support/reference_codec.h"

namespace {

std::span<const std::uint8_t> bytes_of(const std::string& s, std::size_t at, std::size_t n) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()) + at, n};
}

// Encodes in blocks of whole lines (the last one any size). Each block goes
// to a buffer of exactly b64_encoded_size bytes, so that the sanitizer
// catches any write beyond it.
std::string encode_in_blocks(const std::string& data, std::mt19937& rng) {
  std::uniform_int_distribution<std::size_t> lines(0, 40);
  std::string text;
  std::size_t at = 0;
  for (;;) {
    std::size_t n = lines(rng) * BYTES_PER_LINE;
    const bool last = n >= data.size() - at;
    if (last) n = data.size() - at;
    std::vector<std::uint8_t> out(b64_encoded_size(n));
    const std::size_t len = b64_encode_block(bytes_of(data, at, n), out.data());
    EXPECT_EQ(len, out.size()) << "block of " << n << " bytes";
    text.append(reinterpret_cast<const char*>(out.data()), len);
    at += n;
    if (last) return text;
  }
}

// Block sizes from single bytes up, and now and then an empty block.
std::size_t random_split(std::mt19937& rng) {
  switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
    case 0: return 0;
    case 1: return 1;
    case 2: return std::uniform_int_distribution<std::size_t>(2, 7)(rng);
    case 3: return std::uniform_int_distribution<std::size_t>(8, 100)(rng);
    default: return std::uniform_int_distribution<std::size_t>(100, 3000)(rng);
  }
}

// Decodes in blocks cut anywhere, then finishes the text. Each block's
// output buffer holds exactly the room the decoder asks for.
std::string decode_in_blocks(const std::string& text, std::mt19937& rng) {
  b64_decoder decoder{};
  std::string bytes;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t n = std::min(random_split(rng), text.size() - at);
    std::vector<std::uint8_t> out(b64_decoded_room(n));
    const std::size_t len = b64_decode_block(decoder, bytes_of(text, at, n), out.data());
    EXPECT_LE(len, n / 4 * 3 + 3) << "block of " << n << " text bytes";
    bytes.append(reinterpret_cast<const char*>(out.data()), len);
    at += n;
  }
  std::vector<std::uint8_t> tail(3);
  const std::size_t len = b64_decode_finish(decoder, tail.data());
  EXPECT_LE(len, 2u);
  bytes.append(reinterpret_cast<const char*>(tail.data()), len);
  return bytes;
}

std::vector<std::size_t> data_lengths() {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 2000; ++n) lengths.push_back(n);
  for (std::size_t n : {54u * 1000, 54u * 1000 + 1, 54u * 1000 + 2}) lengths.push_back(n);
  for (std::size_t n : {B64_FILE_BLOCK, B64_FILE_BLOCK + 1, std::size_t{300001}}) lengths.push_back(n);
  return lengths;
}

}  // namespace

TEST(BlockEncode, EqualsTheGroupConvertersForAnySplitIntoWholeLines) {
  std::mt19937 rng(20261218);
  for (std::size_t n : data_lengths()) {
    const std::string data = random_bytes(rng, n);
    ASSERT_EQ(encode_in_blocks(data, rng), reference_encode(data)) << "length " << n;
  }
}

TEST(BlockEncode, ReportsTheEncodedSize) {
  for (std::size_t n = 0; n <= 200; ++n) {
    const std::string data(n, 'x');
    EXPECT_EQ(b64_encoded_size(n), reference_encode(data).size()) << n;
  }
}

TEST(BlockDecode, EqualsTheGroupConvertersOnEncodedText) {
  std::mt19937 rng(4648);
  for (std::size_t n : data_lengths()) {
    const std::string data = random_bytes(rng, n);
    const std::string text = reference_encode(data);
    ASSERT_EQ(decode_in_blocks(text, rng), data) << "length " << n;
    ASSERT_EQ(decode_in_blocks(with_crlf(text), rng), data) << "CRLF, length " << n;
  }
}

TEST(BlockDecode, EqualsTheGroupConvertersOnGarbage) {
  std::mt19937 rng(1987);
  for (std::size_t n = 0; n <= 2000; ++n) {
    const std::string text = random_garbage_text(rng, n);
    ASSERT_EQ(decode_in_blocks(text, rng), reference_decode(text)) << "length " << n;
  }
  for (std::size_t n : {std::size_t{65536}, B64_FILE_BLOCK, std::size_t{200003}}) {
    const std::string text = random_garbage_text(rng, n);
    ASSERT_EQ(decode_in_blocks(text, rng), reference_decode(text)) << "length " << n;
  }
}

TEST(BlockDecode, SingleByteBlocksCarryEveryPartialGroup) {
  std::mt19937 rng(7);
  const std::string text = random_garbage_text(rng, 4099);
  b64_decoder decoder{};
  std::string bytes;
  std::uint8_t out[b64_decoded_room(1)];
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t len = b64_decode_block(decoder, bytes_of(text, i, 1), out);
    bytes.append(reinterpret_cast<const char*>(out), len);
  }
  bytes.append(reinterpret_cast<const char*>(out), b64_decode_finish(decoder, out));
  EXPECT_EQ(bytes, reference_decode(text));
}

struct finish_case {
  const char* text;
  std::string bytes;
  friend void PrintTo(const finish_case& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.text)); }
};

class DecodeFinish : public testing::TestWithParam<finish_case> {};

// A text that ends inside a group decodes as if "=" filled the group.
TEST_P(DecodeFinish, FillsTheUnfinishedGroupWithPads) {
  const std::string text = GetParam().text;
  b64_decoder decoder{};
  std::uint8_t out[b64_decoded_room(64)];
  std::size_t len = b64_decode_block(decoder, bytes_of(text, 0, text.size()), out);
  len += b64_decode_finish(decoder, out + len);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), len), GetParam().bytes);
  EXPECT_EQ(b64_decode_finish(decoder, out), 0u) << "a finished decoder holds nothing";
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeFinish,
                         testing::Values(finish_case{"", ""}, finish_case{"Zm9v", "foo"}, finish_case{"Zm8", "fo"},
                                         finish_case{"Zg", "f"}, finish_case{"Z", "d"}, finish_case{"Z===", "d"},
                                         finish_case{"Zm9vZ\r\ng", "foof"}, finish_case{"Zm\n9\n", "fo"},
                                         finish_case{"\r\n\r\n", ""}));
