// The block converters against the group-by-group reference, on random
// data cut into random blocks; and the scalar loops' fast paths against it
// at every place where they start, stop or hand over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "codec/kernel_scalar.h"
#include "file/file.h"
#include "support/block_runs.h"
#include "support/random_data.h"
#include "support/reference_codec.h"

namespace {

std::span<const std::uint8_t> bytes_of(const std::string& s, std::size_t at, std::size_t n) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()) + at, n};
}

// Encodes in blocks of whole lines (the last one any size), each an
// allocation of its exact size, as is its output.
std::string encode_in_blocks(const std::string& data, std::mt19937& rng) {
  std::uniform_int_distribution<std::size_t> lines(0, 40);
  std::vector<std::size_t> sizes;
  for (std::size_t at = 0, n = 0; at < data.size() || sizes.empty(); at += n)
    n = sizes.emplace_back(std::min(lines(rng) * BYTES_PER_LINE, data.size() - at));
  const encoded_blocks<std::string> r = encode_blocks(DISPATCHED_CONVERTERS, data, sizes);
  EXPECT_EQ(r.faults, "");
  return r.text;
}

// Block sizes from single bytes up, and now and then an empty block.
std::size_t random_split(std::mt19937& rng) {
  switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 2:
      return std::uniform_int_distribution<std::size_t>(2, 7)(rng);
    case 3:
      return std::uniform_int_distribution<std::size_t>(8, 100)(rng);
    default:
      return std::uniform_int_distribution<std::size_t>(100, 3000)(rng);
  }
}

// Decodes in blocks cut anywhere, then finishes the text. Each block's
// output buffer holds exactly the room the decoder asks for.
std::string decode_in_blocks(const std::string& text, std::mt19937& rng) {
  std::vector<std::size_t> sizes;
  for (std::size_t at = 0; at < text.size(); at += sizes.back())
    sizes.push_back(std::min(random_split(rng), text.size() - at));
  const decoded_blocks<std::string> r = decode_blocks(DISPATCHED_CONVERTERS, text, sizes);
  EXPECT_EQ(r.faults, "");
  return r.bytes;
}

std::vector<std::size_t> data_lengths() {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 2000; ++n) lengths.push_back(n);
  for (std::size_t n : {54u * 1000, 54u * 1000 + 1, 54u * 1000 + 2}) lengths.push_back(n);
  for (std::size_t n : {B64_FILE_BLOCK, B64_FILE_BLOCK + 1, std::size_t{300001}})
    lengths.push_back(n);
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
  friend void PrintTo(const finish_case& c, std::ostream* os) {
    *os << testing::PrintToString(std::string(c.text));
  }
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
                         testing::Values(finish_case{"", ""}, finish_case{"Zm9v", "foo"},
                                         finish_case{"Zm8", "fo"}, finish_case{"Zg", "f"},
                                         finish_case{"Z", "d"}, finish_case{"Z===", "d"},
                                         finish_case{"Zm9vZ\r\ng", "foof"},
                                         finish_case{"Zm\n9\n", "fo"},
                                         finish_case{"\r\n\r\n", ""}));

// ---- The scalar loops' whole-line and whole-group paths ---------------------------
//
// The scalar loops are what every other kernel is held to, so they are held
// to the group converters here directly, wherever their fast paths start,
// stop or hand over to the byte-by-byte loop. Each block of text and each
// output area is an allocation of its exact size, so that the sanitizer
// sees any read past the block or write past the room the contract allows.

namespace {

constexpr b64_kernel SCALAR_LOOPS = {"scalar", scalar::encode_block, scalar::decode_block};

// Decodes `text` in blocks ending at `cuts` (ascending), then finishes it.
decoded_blocks<std::string> scalar_decode(const std::string& text,
                                          const std::vector<std::size_t>& cuts) {
  decoded_blocks<std::string> d =
      decode_blocks(SCALAR_LOOPS, text, blocks_at_cuts(text.size(), cuts));
  EXPECT_EQ(d.faults, "");
  return d;
}

// What a decoder must hold after each cut: the symbols since the last whole
// group, line breaks left out.
std::vector<std::string> pending_at(const std::string& text, const std::vector<std::size_t>& cuts) {
  std::vector<std::string> states;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    std::string symbols;
    for (char c : text.substr(0, i < cuts.size() ? cuts[i] : text.size()))
      if (c != '\r' && c != '\n') symbols += c;
    states.push_back(symbols.substr(symbols.size() / 4 * 4));
  }
  return states;
}

// Four lines of the tool's text and a padded group after them: the line
// path runs three times, then the group path, then the byte loop.
class ScalarDecode : public testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 rng(1066);
    text_ = reference_encode(random_bytes(rng, 4 * BYTES_PER_LINE + 2));
    ASSERT_EQ(text_.size(), 4 * LINE_SIZE + 4);
  }

  void expect_as_groups(const std::string& text, const std::vector<std::size_t>& cuts = {}) {
    const decoded_blocks<std::string> got = scalar_decode(text, cuts);
    ASSERT_EQ(got.bytes, reference_decode(text));
    ASSERT_EQ(got.pending, pending_at(text, cuts));
  }

  std::string text_;
};

TEST_F(ScalarDecode, EveryByteAtEveryPositionOfALine) {
  for (std::size_t at = 0; at < 2 * LINE_SIZE + 8; ++at) {
    for (unsigned c = 0; c < 256; ++c) {
      SCOPED_TRACE(testing::Message() << "byte " << c << " at " << at);
      std::string text = text_;
      text[at] = static_cast<char>(c);
      expect_as_groups(text);
    }
  }
}

TEST_F(ScalarDecode, PadsAnywhereShortenTheirGroups) {
  for (const std::string pads : {"=", "==", "===", "====", "=\n=", "Zg==", "Zm8="}) {
    for (std::size_t at = 0; at + pads.size() <= 2 * LINE_SIZE + 8; ++at) {
      SCOPED_TRACE(testing::Message() << testing::PrintToString(pads) << " at " << at);
      std::string text = text_;
      text.replace(at, pads.size(), pads);
      expect_as_groups(text);
    }
  }
}

TEST_F(ScalarDecode, LineBreaksAtEveryOffsetOfALine) {
  for (const std::string brk : {"\n", "\r\n", "\r", "\n\r", "\n\n\n"}) {
    for (std::size_t at = 0; at <= 2 * LINE_SIZE + 8; ++at) {
      SCOPED_TRACE(testing::Message() << testing::PrintToString(brk) << " at " << at);
      std::string text = text_;
      text.insert(at, brk);
      expect_as_groups(text);
      std::string crlf = with_crlf(text_);  // the same in CR LF text
      crlf.insert(at, brk);
      expect_as_groups(crlf);
    }
  }
}

TEST_F(ScalarDecode, LinesWithoutTheirLineFeedOrWithAShortLast) {
  std::string joined;  // lines run together: one long line
  for (char c : text_)
    if (c != '\n') joined += c;
  expect_as_groups(joined);
  for (std::size_t drop = 1; drop <= LINE_SIZE; ++drop) {
    SCOPED_TRACE(testing::Message() << "text " << drop << " bytes short");
    expect_as_groups(text_.substr(0, text_.size() - drop));
  }
}

TEST_F(ScalarDecode, BlockCutsAtEveryOffsetKeepTheDecoderState) {
  std::string text = text_;
  text.replace(LINE_SIZE + 20, 4, "Zg==");  // a padded group inside a line
  text.insert(2 * LINE_SIZE + 30, "\r\n");  // and a break inside one
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(testing::Message() << "cut at " << cut);
    expect_as_groups(text, {cut});
    for (std::size_t gap = 1; gap <= 5 && cut + gap <= text.size(); ++gap)
      expect_as_groups(text, {cut, cut + gap});
  }
}

// Encodes in blocks of `block_size` bytes (all of it if 0), the last block
// whatever is left.
std::string scalar_encode(const std::string& data, std::size_t block_size) {
  std::vector<std::size_t> sizes;
  for (std::size_t at = 0, n = 0; at < data.size() || sizes.empty(); at += n)
    n = sizes.emplace_back(block_size == 0 ? data.size() : std::min(block_size, data.size() - at));
  const encoded_blocks<std::string> r = encode_blocks(SCALAR_LOOPS, data, sizes);
  EXPECT_EQ(r.faults, "");
  return r.text;
}

// Every length up to four lines and some, in one block and in blocks of one
// and two lines: the 64-bit loads of the line path must stop short of the
// end of each block.
TEST(ScalarEncode, EveryLengthReadsNothingPastItsBlock) {
  std::mt19937 rng(1215);
  for (std::size_t n = 0; n <= 4 * BYTES_PER_LINE + 8; ++n) {
    const std::string data = random_bytes(rng, n);
    for (const std::size_t lines : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << "length " << n << ", blocks of " << lines << " lines");
      ASSERT_EQ(scalar_encode(data, lines * BYTES_PER_LINE), reference_encode(data));
    }
  }
}

}  // namespace
