// Every kernel this machine can run against the reference and the scalar
// kernel: same text, same bytes, same decoder state, for every input.
#include "codec/kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/base64.h"
#include "codec/cpu_x86.h"
#include "support/block_runs.h"
#include "support/layouts.h"
#include "support/random_data.h"
#include "support/reference_codec.h"

// Test names and messages show the kind by name.
void PrintTo(b64_kernel_kind kind, std::ostream* os) { *os << b64_kernel_name(kind); }

namespace {

using bytes = std::vector<std::uint8_t>;

bytes to_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

// ---- Running a kernel over blocks ----------------------------------------------

// Blocks of the sizes given; a block's output of another size than the
// contract's fails the case.
bytes encode_in_blocks(const b64_kernel& k, const bytes& in,
                       const std::vector<std::size_t>& sizes) {
  const encoded_blocks<bytes> r = encode_blocks(k, in, sizes);
  EXPECT_EQ(r.faults, "");
  return r.text;
}

// Blocks that end at `cuts`, then the rest; a block's output past its room
// fails the case.
decoded_blocks<bytes> decode_at_cuts(const b64_kernel& k, const bytes& text,
                                     const std::vector<std::size_t>& cuts) {
  decoded_blocks<bytes> r = decode_blocks(k, text, blocks_at_cuts(text.size(), cuts));
  EXPECT_EQ(r.faults, "");
  return r;
}

std::vector<std::size_t> random_cuts(std::mt19937& rng, std::size_t size, unsigned count) {
  std::vector<std::size_t> cuts;
  std::uniform_int_distribution<std::size_t> at(0, size);
  for (unsigned i = 0; i < count; ++i) cuts.push_back(at(rng));
  std::sort(cuts.begin(), cuts.end());
  return cuts;
}

// Where two decodings part, for a failure's message: the first byte that
// differs, or the lengths.
std::string first_difference(const bytes& got, const bytes& want) {
  const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  if (g == got.end() && w == want.end()) return "the same";
  const std::size_t at = static_cast<std::size_t>(g - got.begin());
  std::string s = "byte " + std::to_string(at) + " differs first: ";
  s += g == got.end() ? "none" : std::to_string(*g);
  s += " against ";
  s += w == want.end() ? "none" : std::to_string(*w);
  return s + " (" + std::to_string(got.size()) + " bytes against " + std::to_string(want.size()) +
         ")";
}

// ---- The fixture: one instance per kernel kind ------------------------------------

class KernelTest : public ::testing::TestWithParam<b64_kernel_kind> {
 protected:
  void SetUp() override {
    kernel_ = b64_find_kernel(GetParam());
    if (kernel_ == nullptr) GTEST_SKIP() << "this build or processor has no such kernel";
  }

  // The kernel's decoding of `text` cut at `cuts` equals the scalar
  // kernel's, pending symbols after every block included; the scalar
  // kernel's in turn equals the reference's (checked where the scalar kernel
  // is the one under test). The caller names the case with SCOPED_TRACE and
  // stops at the first failure with ASSERT_NO_FATAL_FAILURE.
  void expect_decodes(const bytes& text, const std::vector<std::size_t>& cuts) {
    const decoded_blocks<bytes> got = decode_at_cuts(*kernel_, text, cuts);
    if (GetParam() == b64_kernel_kind::scalar) {
      const bytes want = reference_decode(text);
      ASSERT_TRUE(got.bytes == want) << first_difference(got.bytes, want);
      return;
    }
    const decoded_blocks<bytes> scalar =
        decode_at_cuts(*b64_find_kernel(b64_kernel_kind::scalar), text, cuts);
    ASSERT_TRUE(got.bytes == scalar.bytes) << first_difference(got.bytes, scalar.bytes);
    ASSERT_EQ(got.pending, scalar.pending);
  }
  // The earlier form, with the case named by a word and a number.
  void expect_decodes(const bytes& text, const std::vector<std::size_t>& cuts, const char* what,
                      std::size_t n) {
    SCOPED_TRACE(::testing::Message() << what << " " << n);
    expect_decodes(text, cuts);
  }

  const b64_kernel* kernel_ = nullptr;
};

// The cases that hold a vector kernel to the scalar kernel, which the cases
// of the suite above hold to the reference.
class VectorKernelTest : public KernelTest {};

TEST_P(KernelTest, EncodesRandomBytesOfEveryLengthAsTheGroupsDo) {
  std::mt19937 rng(5);
  for (std::size_t n = 0; n <= 3000; ++n) {
    const bytes in = random_bytes<bytes>(rng, n);
    ASSERT_EQ(encode_in_blocks(*kernel_, in, {n}), reference_encode(in)) << "length " << n;
  }
}

TEST_P(KernelTest, EncodesInBlocksOfWholeLinesAsOneText) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> lines(0, 40);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::size_t> sizes;
    std::size_t total = 0;
    for (int i = 0; i < 4; ++i) total += sizes.emplace_back(lines(rng) * BYTES_PER_LINE);
    total += sizes.emplace_back(rng() % 200);  // the last block may end anywhere
    const bytes in = random_bytes<bytes>(rng, total);
    ASSERT_EQ(encode_in_blocks(*kernel_, in, sizes), reference_encode(in)) << "round " << round;
  }
}

TEST_P(KernelTest, DecodesItsOwnTextOfEveryLengthInRandomBlocks) {
  std::mt19937 rng(11);
  for (std::size_t n = 0; n <= 3000; ++n) {
    const bytes in = random_bytes<bytes>(rng, n);
    const bytes text = reference_encode(in);
    const decoded_blocks<bytes> got =
        decode_at_cuts(*kernel_, text, random_cuts(rng, text.size(), 3));
    ASSERT_EQ(got.bytes, in) << "length " << n;
  }
}

TEST_P(KernelTest, DecodesRandomGarbageInRandomBlocks) {
  // Mostly symbols, so that vector paths run, with every other kind of byte
  // mixed in at several densities.
  std::mt19937 rng(13);
  const std::string breaks_or_pads = "\r\n=";
  for (const unsigned one_in : {4u, 30u, 300u, 3000u}) {
    for (int round = 0; round < 150; ++round) {
      bytes text(rng() % 3000);
      for (auto& c : text) {
        const unsigned r = rng();
        if (r % one_in == 0)
          c = static_cast<std::uint8_t>(r >> 8);
        else if (r % one_in == 1)
          c = static_cast<std::uint8_t>(breaks_or_pads[(r >> 8) % 3]);
        else
          c = static_cast<std::uint8_t>(b64_encode_symbol((r >> 8) % 64));
      }
      SCOPED_TRACE(::testing::Message() << "one in " << one_in << " not a symbol, round " << round);
      ASSERT_NO_FATAL_FAILURE(expect_decodes(text, random_cuts(rng, text.size(), 4)));
    }
  }
}

// Clean runs of symbols, long enough for several vectors of any width here.
bytes symbols(std::mt19937& rng, std::size_t n) {
  bytes s(n);
  for (auto& c : s) c = static_cast<std::uint8_t>(b64_encode_symbol(rng() % 64));
  return s;
}

TEST_P(KernelTest, DecodesLineBreaksAtEveryOffsetWithinAVector) {
  std::mt19937 rng(17);
  const bytes base = symbols(rng, 260);
  for (const std::string brk :
       {"\n", "\r\n", "\r", "\n\r", "\n\n\n", "\r\n\r\n", "\n\n\n\n\n\n\n\n\n"}) {
    for (std::size_t at = 0; at <= 140; ++at) {
      for (std::size_t gap = 0; gap <= 70; gap += (gap < 8 ? 1 : 7)) {
        bytes text = base;
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(at + gap), brk.begin(), brk.end());
        if (gap > 0)
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), brk.begin(), brk.end());
        SCOPED_TRACE(::testing::Message() << "break " << ::testing::PrintToString(brk) << " at "
                                          << at << ", gap " << gap);
        ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {}));
        SCOPED_TRACE(::testing::Message() << "cut at " << at + 1);
        ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {at + 1}));
      }
    }
  }
}

TEST_P(KernelTest, DecodesLinesOfEveryLengthWithLfAndCrlf) {
  std::mt19937 rng(19);
  for (const std::string eol : {"\n", "\r\n"}) {
    for (std::size_t width = 1; width <= 140; ++width) {
      const bytes s = symbols(rng, 1000 + rng() % 8);
      bytes text;
      for (std::size_t i = 0; i < s.size(); ++i) {
        if (i > 0 && i % width == 0) text.insert(text.end(), eol.begin(), eol.end());
        text.push_back(s[i]);
      }
      text.insert(text.end(), eol.begin(), eol.end());
      SCOPED_TRACE(::testing::Message()
                   << "lines of " << width << " ending in " << ::testing::PrintToString(eol));
      ASSERT_NO_FATAL_FAILURE(expect_decodes(text, random_cuts(rng, text.size(), 2)));
    }
  }
}

// ---- Other producers' layouts ----------------------------------------------------
//
// The same symbols at every line length with either line end: line ends
// fall at every offset of a window and of a group, and blocks cut lines,
// groups and windows anywhere.
constexpr std::size_t WINDOW_EDGES[] = {31, 32, 33, 63, 64, 65, 95, 127, 128, 129, 255, 256, 257};

TEST_P(KernelTest, DecodesEveryLineLengthWithLfAndCrlfCutAtWindowEdges) {
  std::mt19937 rng(53);
  const bytes own = reference_encode(random_bytes<bytes>(rng, 700));
  for (const char* eol : {"\n", "\r\n"}) {
    for (std::size_t width = 1; width <= 100; ++width) {
      const bytes text = rewrapped(own, width, eol);
      SCOPED_TRACE(::testing::Message()
                   << "lines of " << width << " ending in " << ::testing::PrintToString(eol));
      ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {}));
      for (const std::size_t edge : WINDOW_EDGES) {
        // A block that ends at the edge, or a line's length before it.
        SCOPED_TRACE(::testing::Message() << "cut at " << edge);
        ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {edge}));
        ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {edge - std::min(edge, width), edge}));
      }
    }
  }
}

TEST_P(KernelTest, DecodesLinesOfOneLengthWithOneLineEndTurnedIntoSymbols) {
  // A line longer than the others by its line end's length: a kernel that
  // takes the lines' length for granted must see that line end gone,
  // wherever it falls in a window and in a run of windows.
  std::mt19937 rng(71);
  const bytes own = reference_encode(random_bytes<bytes>(rng, 900));
  for (const std::string eol : {"\n", "\r\n"}) {
    for (std::size_t width = 30; width <= 100; ++width) {
      const bytes base = rewrapped(own, width, eol);
      const std::size_t line = width + eol.size();
      for (std::size_t end = width; end + line < base.size(); end += line) {
        SCOPED_TRACE(::testing::Message()
                     << "lines of " << width << " ending in " << ::testing::PrintToString(eol)
                     << ", the line end at " << end << " made symbols");
        bytes text = base;
        std::fill_n(text.begin() + static_cast<std::ptrdiff_t>(end), eol.size(), 'Q');
        ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {}));
      }
    }
  }
}

// ---- Lines of one length --------------------------------------------------------
//
// Vector kernels take lines of one length and line end in steps that know
// where each window's line end falls, checking the bytes there and the
// symbols around them. These cases put every departure from such lines at
// every place of a window and of a batch of windows: a line longer or
// shorter by a symbol, a break byte out of place, a pad, and a change of
// shape; the widths are those of common producers and the edges of the
// steps (32 and 64 symbols, a window's width).

// A line shape: its width in symbols and its line end.
struct shape_case {
  std::size_t width;
  const char* eol;
};
// 200 and 328 LF: a line feed stands where the step over the tool's own
// lines expects one, 72 symbols on from a window's edge (128, 256). A lone
// CR and LF LF: line ends of one and two bytes that are not LF or CR LF.
constexpr shape_case LINE_SHAPES[] = {
    {64, "\n"},   {64, "\r\n"}, {76, "\n"},    {76, "\r\n"}, {72, "\r\n"},  {32, "\n"},
    {33, "\r\n"}, {63, "\n"},   {65, "\r\n"},  {100, "\n"},  {128, "\r\n"}, {200, "\n"},
    {328, "\n"},  {256, "\n"},  {300, "\r\n"}, {76, "\r"},   {100, "\n\n"},
};

TEST_P(KernelTest, DecodesLinesOfEveryWidthFrom32To200WithLfAndCrlf) {
  // Enough lines for several batches of the widest windows at every width,
  // and a block cut anywhere, so that batches start at every column.
  std::mt19937 rng(89);
  const bytes own = reference_encode(random_bytes<bytes>(rng, 1800));
  for (const char* eol : {"\n", "\r\n"}) {
    for (std::size_t width = 32; width <= 200; ++width) {
      const bytes text = rewrapped(own, width, eol);
      SCOPED_TRACE(::testing::Message()
                   << "lines of " << width << " ending in " << ::testing::PrintToString(eol));
      ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {}));
      ASSERT_NO_FATAL_FAILURE(expect_decodes(text, random_cuts(rng, text.size(), 2)));
    }
  }
}

TEST_P(KernelTest, DecodesLongLinesOfEveryWidthAcrossTheWindowEdgesWithLfAndCrlf) {
  // Widths from 120 to 1100 by 7 symbols, which puts the line ends at every
  // offset of a window of 32 or 64 symbols in turn; eight lines of the
  // widest, and a block cut anywhere so that batches start at every column.
  std::mt19937 rng(113);
  const bytes own = reference_encode(random_bytes<bytes>(rng, 6600));
  for (const char* eol : {"\n", "\r\n"}) {
    for (std::size_t width = 120; width <= 1100; width += 7) {
      const bytes text = rewrapped(own, width, eol);
      SCOPED_TRACE(::testing::Message()
                   << "lines of " << width << " ending in " << ::testing::PrintToString(eol));
      ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {}));
      ASSERT_NO_FATAL_FAILURE(expect_decodes(text, random_cuts(rng, text.size(), 2)));
      // One line end made symbols, in the third line: a step that took the
      // lines' length for granted would decode its bytes as a line end.
      bytes joined = text;
      const std::size_t line = width + std::string_view(eol).size();
      std::fill_n(joined.begin() + static_cast<std::ptrdiff_t>(2 * line + width),
                  std::string_view(eol).size(), 'Q');
      ASSERT_NO_FATAL_FAILURE(expect_decodes(joined, {}));
    }
  }
}

TEST_P(KernelTest, DecodesLinesOfOneLengthWithOneLineLongerOrShorter) {
  // One line a symbol longer or shorter than the others, each line in turn:
  // its line end and every one after it stand a byte off where the shape
  // puts them.
  std::mt19937 rng(97);
  const bytes own = reference_encode(random_bytes<bytes>(rng, 1500));
  for (const shape_case& c : LINE_SHAPES) {
    const bytes base = rewrapped(own, c.width, c.eol);
    const std::size_t line = c.width + std::string_view(c.eol).size();
    for (std::size_t at = 0; at + line < base.size() && at < 14 * line; at += line) {
      for (const bool longer : {true, false}) {
        const std::size_t where = at + (at / line * 7) % c.width;  // somewhere in the line
        SCOPED_TRACE(::testing::Message()
                     << "lines of " << c.width << " ending in " << ::testing::PrintToString(c.eol)
                     << ", the line at " << at << (longer ? " longer" : " shorter"));
        bytes text = base;
        if (longer)
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(where), 'Q');
        else
          text.erase(text.begin() + static_cast<std::ptrdiff_t>(where));
        ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {}));
        ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {where + 1}));
      }
    }
  }
}

TEST_P(VectorKernelTest, DecodesLinesOfOver512SymbolsWithOneByteChangedOrALineOffByOne) {
  // Lines so long that a step may take a batch of windows between two line
  // ends with no look for one: a pad, a byte outside the alphabet, a line
  // feed, or a symbol more or fewer, at offsets that cross every window of
  // the second and third lines.
  std::mt19937 rng(137);
  const bytes own = reference_encode(random_bytes<bytes>(rng, 3200));
  for (const shape_case& c : {shape_case{513, "\n"}, shape_case{600, "\r\n"},
                              shape_case{1000, "\n"}, shape_case{1000, "\r\n"}}) {
    const bytes base = rewrapped(own, c.width, c.eol);
    const std::size_t line = c.width + std::string_view(c.eol).size();
    for (std::size_t at = line; at < 3 * line; at += 11) {
      SCOPED_TRACE(::testing::Message() << "lines of " << c.width << " ending in "
                                        << ::testing::PrintToString(c.eol) << ", at " << at);
      for (const std::uint8_t b :
           {std::uint8_t{'='}, std::uint8_t{'-'}, std::uint8_t{0x80}, std::uint8_t{'\n'}}) {
        bytes text = base;
        text[at] = b;
        ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {}, "byte", b));
      }
      bytes longer = base;
      longer.insert(longer.begin() + static_cast<std::ptrdiff_t>(at), 'Q');
      ASSERT_NO_FATAL_FAILURE(expect_decodes(longer, {}));
      bytes shorter = base;
      shorter.erase(shorter.begin() + static_cast<std::ptrdiff_t>(at));
      ASSERT_NO_FATAL_FAILURE(expect_decodes(shorter, {}));
    }
  }
}

TEST_P(KernelTest, DecodesCommonLineWidthsWithAFaultInAnyLineOfSeveralPeriods) {
  // Lines of 76 and of 72 with CR LF, which a step may take as many at a
  // time as fill whole windows of 64 (16 and 8 lines): enough text for
  // several such periods after the lines that lead up to a line's start,
  // with one line in turn a symbol shorter, one symbol out of the
  // alphabet, or its line end made symbols, anywhere in a period.
  std::mt19937 rng(131);
  const bytes own = reference_encode(random_bytes<bytes>(rng, 7000));
  for (const shape_case c :
       {shape_case{76, "\n"}, shape_case{76, "\r\n"}, shape_case{72, "\r\n"}}) {
    const bytes base = rewrapped(own, c.width, c.eol);
    const std::size_t line = c.width + std::string_view(c.eol).size();
    ASSERT_NO_FATAL_FAILURE(expect_decodes(base, random_cuts(rng, base.size(), 2)));
    for (std::size_t at = 0; at + 2 * line < base.size(); at += line) {
      const std::size_t where = at + (at / line * 11) % c.width;
      SCOPED_TRACE(::testing::Message()
                   << "lines of " << c.width << " ending in " << ::testing::PrintToString(c.eol)
                   << ", the line at " << at << ", byte " << where);
      bytes shorter = base;
      shorter.erase(shorter.begin() + static_cast<std::ptrdiff_t>(where));
      ASSERT_NO_FATAL_FAILURE(expect_decodes(shorter, {}));
      bytes outside = base;
      outside[where] = '*';
      ASSERT_NO_FATAL_FAILURE(expect_decodes(outside, {}));
      bytes joined = base;
      std::fill_n(joined.begin() + static_cast<std::ptrdiff_t>(at + c.width),
                  std::string_view(c.eol).size(), 'Q');
      ASSERT_NO_FATAL_FAILURE(expect_decodes(joined, {}));
    }
  }
}

TEST_P(KernelTest, DecodesLinesOfOneLengthWithABreakByteOutOfPlace) {
  // A CR or LF put in place of a byte, or inserted, at every offset of the
  // first windows of the lines, the line ends' own bytes included (a CR LF
  // line end made LF CR, CR CR or LF LF).
  std::mt19937 rng(101);
  const bytes own = reference_encode(random_bytes<bytes>(rng, 600));
  for (const shape_case& c : LINE_SHAPES) {
    const bytes base = rewrapped(own, c.width, c.eol);
    for (const std::uint8_t brk : {std::uint8_t{'\n'}, std::uint8_t{'\r'}}) {
      for (std::size_t at = 0; at < 5 * WINDOW_EDGES[3] + 5 && at < base.size(); ++at) {
        SCOPED_TRACE(::testing::Message()
                     << "lines of " << c.width << " ending in " << ::testing::PrintToString(c.eol)
                     << ", break " << unsigned{brk} << " at " << at);
        bytes replaced = base;
        replaced[at] = brk;
        ASSERT_NO_FATAL_FAILURE(expect_decodes(replaced, {}));
        bytes inserted = base;
        inserted.insert(inserted.begin() + static_cast<std::ptrdiff_t>(at), brk);
        ASSERT_NO_FATAL_FAILURE(expect_decodes(inserted, {}));
      }
    }
  }
}

TEST_P(KernelTest, DecodesLinesOfOneLengthWithAPadAtEveryOffsetOfALine) {
  // "=" or "==" in place of symbols at every offset of the lines that the
  // first batches take, and one pad inserted, ending the run there.
  std::mt19937 rng(103);
  const bytes own = reference_encode(random_bytes<bytes>(rng, 600));
  for (const shape_case& c : LINE_SHAPES) {
    const bytes base = rewrapped(own, c.width, c.eol);
    const std::size_t line = c.width + std::string_view(c.eol).size();
    for (std::size_t at = line / 2; at < line / 2 + 3 * line && at + 2 < base.size(); ++at) {
      SCOPED_TRACE(::testing::Message() << "lines of " << c.width << " ending in "
                                        << ::testing::PrintToString(c.eol) << ", pad at " << at);
      bytes one = base;
      one[at] = PAD;
      ASSERT_NO_FATAL_FAILURE(expect_decodes(one, {}));
      bytes two = one;
      two[at + 1] = PAD;
      ASSERT_NO_FATAL_FAILURE(expect_decodes(two, {}));
      bytes inserted = base;
      inserted.insert(inserted.begin() + static_cast<std::ptrdiff_t>(at), PAD);
      ASSERT_NO_FATAL_FAILURE(expect_decodes(inserted, {at / 2}));
    }
  }
}

TEST_P(KernelTest, DecodesLinesWhoseShapeChangesMidText) {
  // Lines of one shape, then of another from any line on: the step of the
  // first must hand over, and the second be found or decoded otherwise.
  std::mt19937 rng(107);
  const bytes own = reference_encode(random_bytes<bytes>(rng, 1200));
  const struct {
    shape_case first, then;
  } changes[] = {
      {{76, "\n"}, {64, "\n"}},     {{64, "\r\n"}, {76, "\n"}},   {{72, "\n"}, {76, "\r\n"}},
      {{100, "\n"}, {40, "\n"}},    {{40, "\r\n"}, {64, "\r\n"}}, {{64, "\n"}, {64, "\r\n"}},
      {{76, "\r\n"}, {77, "\r\n"}}, {{64, "\n"}, {0, ""}},        {{33, "\n"}, {150, "\n"}},
  };
  for (const auto& c : changes) {
    const bytes first = rewrapped(own, c.first.width, c.first.eol);
    const std::size_t line = c.first.width + std::string_view(c.first.eol).size();
    for (std::size_t lines = 1; lines <= 9; ++lines) {
      const std::size_t split = lines * line;
      SCOPED_TRACE(::testing::Message() << "lines of " << c.first.width << " ending in "
                                        << ::testing::PrintToString(c.first.eol) << " for " << lines
                                        << " lines, then of " << c.then.width << " ending in "
                                        << ::testing::PrintToString(c.then.eol));
      bytes text(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(split));
      const bytes rest =
          rewrapped(bytes(first.begin() + static_cast<std::ptrdiff_t>(split), first.end()),
                    c.then.width, c.then.eol);
      text.insert(text.end(), rest.begin(), rest.end());
      ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {}));
      ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {split / 3, split + 5}));
    }
  }
}

// Symbols with line breaks squeezed in at random lanes, one in `one_in`
// bytes, LF or CR, and a run of breaks longer than any window.
bytes squeezed_text(std::mt19937& rng, std::size_t n, unsigned one_in) {
  bytes text = symbols(rng, n);
  for (auto& c : text)
    if (rng() % one_in == 0) c = rng() % 2 != 0 ? '\n' : '\r';
  const std::string run(150, '\n');
  text.insert(text.begin() + static_cast<std::ptrdiff_t>(n / 2), run.begin(), run.end());
  return text;
}

TEST_P(KernelTest, ContinuesExactlyWhereverADecodeRunIsStopped) {
  // A block may end at any byte, so a run stops there and the next block
  // takes up its groups: every cut of each layout, and of text whose
  // windows hold breaks anywhere, then a second cut soon after, compared
  // block by block with the decoder state.
  std::mt19937 rng(59);
  const bytes own = reference_encode(random_bytes<bytes>(rng, 300));
  std::vector<std::pair<std::string, bytes>> texts;
  for (const text_layout& l : TEXT_LAYOUTS) texts.emplace_back(l.name, laid_out(own, l, rng));
  texts.emplace_back("lines of 5", rewrapped(own, 5, "\n"));
  texts.emplace_back("breaks one in 8", squeezed_text(rng, 400, 8));
  texts.emplace_back("breaks one in 40", squeezed_text(rng, 400, 40));
  for (const auto& [name, text] : texts) {
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      SCOPED_TRACE(::testing::Message() << name << ", cut at " << cut);
      ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {cut}));
      const std::size_t second = std::min(text.size(), cut + 1 + cut % 37);
      ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {cut, second}));
    }
  }
}

TEST_P(KernelTest, DecodesHostileTextInRandomBlocks) {
  // Breaks after every one to three symbols, runs of CR and LF, pads inside
  // lines and bytes from 0x80 up: every window both squeezes and stops.
  std::mt19937 rng(61);
  for (int round = 0; round < 200; ++round) {
    const bytes text = hostile_text<bytes>(rng, rng() % 1500);
    SCOPED_TRACE(::testing::Message() << "round " << round);
    ASSERT_NO_FATAL_FAILURE(expect_decodes(text, random_cuts(rng, text.size(), 3)));
  }
}

TEST_P(KernelTest, DecodesRunsOfEveryLengthBetweenPads) {
  // Every pad ends a vector run, so each piece below is a run of its own:
  // runs of 1 to 300 bytes, on lines of a width that changes from run to
  // run, hostile or on one line, each ended by one or two pads. No run may keep
  // anything of the one before: a shape of lines, a step's place, symbols.
  std::mt19937 rng(127);
  for (std::size_t length = 1; length <= 300; ++length) {
    bytes text;
    for (std::size_t piece = 0; piece < 4; ++piece) {
      const std::size_t width = piece == 3 ? 0 : 32 + (length * 13 + piece * 29) % 90;
      bytes run = rewrapped(symbols(rng, length), width, piece % 2 != 0 ? "\r\n" : "\n");
      if (piece == 2) {  // hostile: breaks every few symbols, bytes from 0x80 up
        run = hostile_text<bytes>(rng, length);
        std::replace(run.begin(), run.end(), std::uint8_t{PAD}, std::uint8_t{'A'});
      }
      text.insert(text.end(), run.begin(), run.end());
      text.insert(text.end(), 1 + (length + piece) % 2, PAD);
    }
    SCOPED_TRACE(::testing::Message() << "runs of " << length);
    ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {}));
    ASSERT_NO_FATAL_FAILURE(expect_decodes(text, random_cuts(rng, text.size(), 2)));
  }
}

// ---- Line breaks squeezed out of a window ----------------------------------------
//
// A window that holds line breaks has them squeezed out and its symbols put
// after those held. A run's windows start where its text does and follow
// each other without gaps, so a block's text from its start is windows of
// any width that divides the widest (64 bytes): these cases place breaks by
// their lane in such windows.
constexpr std::size_t WIDEST_WINDOW = 64;

TEST_P(KernelTest, DecodesEveryPatternOfBreaksOverTheFirstLanesOfAWindow) {
  // Every set of the first 16 lanes made line breaks: LF in the first
  // window, CR in the second, LF and CR by turns in the last 16 lanes of the
  // third; the lanes between them symbols, and enough after them that the
  // symbols held fill a batch of windows whatever the mask.
  std::mt19937 rng(73);
  const bytes base = symbols(rng, 5 * WIDEST_WINDOW + 7);
  bytes text;
  for (std::uint32_t mask = 0; mask < 1u << 16; ++mask) {
    text = base;
    for (std::size_t lane = 0; lane < 16; ++lane) {
      if ((mask >> lane & 1) == 0) continue;
      text[lane] = '\n';
      text[WIDEST_WINDOW + lane] = '\r';
      text[3 * WIDEST_WINDOW - 16 + lane] = lane % 2 != 0 ? '\r' : '\n';
    }
    SCOPED_TRACE(::testing::Message() << "breaks at the lanes of mask " << mask);
    ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {}));
  }
}

TEST_P(KernelTest, DecodesBreaksAtTheEdgesOfWindows) {
  // Breaks at the first and last lanes of a window and across its edge, in
  // each of the first windows, put in place of symbols (the windows stay
  // where they were) or inserted (the text after them moves on).
  std::mt19937 rng(79);
  const bytes base = symbols(rng, 5 * WIDEST_WINDOW + 3);
  const struct {
    std::size_t lane;
    std::string breaks;
  } cases[] = {
      {0, "\n"},
      {0, "\r\n"},
      {1, "\n"},
      {15, "\n\n"},
      {16, "\r"},
      {31, "\n"},
      {31, "\r\n"},
      {32, "\n"},
      {62, "\n"},
      {63, "\n"},
      {63, "\r\n"},
      {62, "\r\n\r\n"},
      {63, "\r"},
      {60, "\n\n\n\n\n\n\n\n"},
      {0, "\n\n\n"},
      {0, std::string(64, '\n')},
      {1, std::string(64, '\r')},
  };
  for (const auto& c : cases) {
    for (std::size_t window = 0; window < 4; ++window) {
      const std::size_t at = window * WIDEST_WINDOW + c.lane;
      SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(c.breaks) << " at lane "
                                        << c.lane << " of window " << window);
      bytes replaced = base;
      std::copy(c.breaks.begin(), c.breaks.end(),
                replaced.begin() + static_cast<std::ptrdiff_t>(at));
      ASSERT_NO_FATAL_FAILURE(expect_decodes(replaced, {}));
      bytes inserted = base;
      inserted.insert(inserted.begin() + static_cast<std::ptrdiff_t>(at), c.breaks.begin(),
                      c.breaks.end());
      ASSERT_NO_FATAL_FAILURE(expect_decodes(inserted, {}));
      ASSERT_NO_FATAL_FAILURE(expect_decodes(inserted, {at + 1}));
    }
  }
}

TEST_P(KernelTest, DecodesRunsOfBreaksLongerThanAWindow) {
  // Windows of nothing but breaks, before and after windows that hold some
  // and symbols held from before the run; a block may end inside the run.
  std::mt19937 rng(83);
  const bytes base = symbols(rng, 6 * WIDEST_WINDOW + 1);
  for (const std::string unit : {"\n", "\r\n", "\r"}) {
    for (const std::size_t length : {63, 64, 65, 127, 128, 129, 200, 300}) {
      for (const std::size_t at : {0, 1, 5, 31, 32, 63, 64, 100, 130}) {
        std::string run;
        while (run.size() < length) run += unit;
        run.resize(length);
        SCOPED_TRACE(::testing::Message()
                     << length << " bytes of " << ::testing::PrintToString(unit) << " at " << at);
        bytes text = base;
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), run.begin(), run.end());
        text[at + length + 40] = '\n';  // a window with a break after the run
        ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {}));
        ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {at + length / 2}));
      }
    }
  }
}

TEST_P(VectorKernelTest, DecodesOtherLayoutsWithOneByteChangedAnywhere) {
  // A pad, a symbol outside the alphabet, a break where the layout has
  // none or a symbol in place of one, at every offset of several windows
  // of lines of several lengths, so that line ends fall at many offsets of
  // a window.
  std::mt19937 rng(67);
  const bytes own = reference_encode(random_bytes<bytes>(rng, 400));
  std::vector<bytes> bases = {rewrapped(own, 33, "\n"), rewrapped(own, 41, "\r\n"),
                              rewrapped(own, 97, "\n")};
  for (const text_layout& l : TEXT_LAYOUTS)
    if (!l.hostile) bases.push_back(laid_out(own, l, rng));
  for (const bytes& base : bases) {
    for (const std::uint8_t c : {std::uint8_t{'='}, std::uint8_t{'\n'}, std::uint8_t{'\r'},
                                 std::uint8_t{0x80}, std::uint8_t{'-'}, std::uint8_t{'A'}}) {
      for (std::size_t at = 0; at < 300; ++at) {
        SCOPED_TRACE(::testing::Message() << "byte " << unsigned{c} << " at " << at);
        bytes text = base;
        text[at] = c;
        ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {}));
        ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {at + 1}));
      }
    }
  }
}

// Each of the 256 byte values put in turn at each offset below `span` of
// `base`: the kernel decodes the text in one block exactly as the scalar
// kernel does.
void expect_every_byte_decodes_at_every_offset(const b64_kernel& k, const bytes& base,
                                               std::size_t span) {
  const b64_kernel& scalar = *b64_find_kernel(b64_kernel_kind::scalar);
  bytes text;
  for (std::size_t at = 0; at < span; ++at) {
    for (unsigned c = 0; c < 256; ++c) {
      text = base;
      text[at] = static_cast<std::uint8_t>(c);
      const decoded_blocks<bytes> got = decode_blocks(k, text, {text.size()});
      const decoded_blocks<bytes> want = decode_blocks(scalar, text, {text.size()});
      ASSERT_TRUE(got.bytes == want.bytes && got.faults.empty())
          << "byte " << c << " at " << at << "\n"
          << got.faults;
    }
  }
}

TEST_P(VectorKernelTest, DecodesEveryByteAtEveryPositionOfAVector) {
  // 75,000 texts: against the scalar kernel, which the other tests hold to
  // the reference.
  std::mt19937 rng(23);
  // The tool's own layout, six lines, so that the paths for runs of whole
  // lines meet the byte too.
  const bytes base = reference_encode(random_bytes<bytes>(rng, 6 * BYTES_PER_LINE));
  expect_every_byte_decodes_at_every_offset(*kernel_, base, 4 * LINE_SIZE + 8);
}

TEST_P(VectorKernelTest, DecodesEveryByteAtEveryLaneOfLinesOfOneLength) {
  // Lines of other producers' shapes, and of a shape shorter than the
  // widest windows: each byte value at each offset over the first batches
  // of windows that a step over such lines takes, from the first line end
  // on, and a line beyond.
  std::mt19937 rng(109);
  const bytes own = reference_encode(random_bytes<bytes>(rng, 700));
  for (const shape_case& c : {shape_case{76, "\n"}, shape_case{64, "\r\n"}, shape_case{48, "\n"}}) {
    SCOPED_TRACE(::testing::Message()
                 << "lines of " << c.width << " ending in " << ::testing::PrintToString(c.eol));
    const bytes base = rewrapped(own, c.width, c.eol);
    expect_every_byte_decodes_at_every_offset(*kernel_, base, 4 * WIDEST_WINDOW + 2 * c.width);
  }
}

TEST_P(KernelTest, DecodesPaddedPiecesAndTruncatedGroupsAtBlockEnds) {
  std::mt19937 rng(29);
  for (int round = 0; round < 400; ++round) {
    // Pieces of one to a hundred bytes, each encoded on its own and so padded,
    // run together with or without line feeds between them; the text may stop
    // inside a group.
    bytes text;
    bytes want;
    const int pieces = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < pieces; ++i) {
      const bytes piece = random_bytes<bytes>(rng, 1 + rng() % 100);
      const bytes t = reference_encode(piece);
      text.insert(text.end(), t.begin(), t.end());
      if (rng() % 2) text.push_back('\n');
    }
    text.resize(text.size() - rng() % 4);
    const std::size_t cut = text.empty() ? 0 : rng() % text.size();
    SCOPED_TRACE(::testing::Message() << "round " << round << ", cut at " << cut);
    ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {cut}));
    const std::size_t second = std::min(text.size(), cut + 1 + rng() % 3);
    SCOPED_TRACE(::testing::Message() << "and at " << second);
    ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {cut, second}));
  }
}

TEST_P(KernelTest, DecodesTheTrailingPartialGroupAsIfPadded) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {{"Zm8", "fo"}, {"Zg", "f"}, {"Zm9vYmFyZm8", "foobarfo"}, {"Zm9v\nY\r\nm", "foob"}};
  for (const auto& c : cases) {
    const bytes text = to_bytes(c.text);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      const decoded_blocks<bytes> got = decode_at_cuts(*kernel_, text, {cut});
      EXPECT_EQ(std::string(got.bytes.begin(), got.bytes.end()), c.want)
          << c.text << " cut at " << cut;
    }
  }
  bytes z = to_bytes("Z");
  EXPECT_EQ(decode_at_cuts(*kernel_, z, {}).bytes, reference_decode(to_bytes("Z===")));
}

// ---- The tool's own layout, where vector kernels take several lines a step --------

// Lines of the tool's text, enough for three steps of four lines and some
// lines after them, so that a step that gives up is followed by steps that
// take the text again.
constexpr std::size_t LAYOUT_LINES = 14;
constexpr std::size_t LAYOUT_SPAN = 3 * 4 * LINE_SIZE + 8;  // where the tests change bytes

bytes layout_text(std::mt19937& rng) {
  return reference_encode(random_bytes<bytes>(rng, LAYOUT_LINES * BYTES_PER_LINE));
}

TEST_P(VectorKernelTest, DecodesTheToolsLinesWithOneByteChangedAnywhere) {
  // One byte of each kind the decoder tells apart: the line breaks and the pad, the two
  // symbols with offsets of their own, bytes just outside each range of the
  // alphabet (whose values follow other rules, some above 63), and bytes
  // from 0x80 up.
  std::mt19937 rng(31);
  const bytes base = layout_text(rng);
  const std::uint8_t kinds[] = {'\n', '\r', PAD,  '+',  '/',  '0',  '9',  'A',  'z',  0x00, ' ',
                                '-',  0x3A, 0x3B, 0x3E, 0x40, 0x5B, 0x60, 0x7B, 0x7F, 0x80, 0xFF};
  for (const std::uint8_t c : kinds) {
    for (std::size_t at = 0; at < LAYOUT_SPAN; ++at) {
      SCOPED_TRACE(testing::Message() << "byte " << unsigned{c} << " at " << at);
      bytes text = base;
      text[at] = c;
      ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {}, "one block", 0));
      ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {(at * 37) % text.size()}, "two blocks", 0));
    }
  }
}

TEST_P(VectorKernelTest, DecodesTheToolsLinesWithBreaksOrPadsInsertedOrABreakMissing) {
  // Every offset of three steps: a break or pad put in, which moves the line
  // feeds after it off their places, or a line feed taken out.
  std::mt19937 rng(37);
  const bytes base = layout_text(rng);
  for (const std::string put : {"\n", "\r\n", "\r", "\n\n", "=", "==", "A", "\n=", "=\n"}) {
    for (std::size_t at = 0; at < LAYOUT_SPAN; ++at) {
      SCOPED_TRACE(testing::Message() << "insert \"" << put << "\" at " << at);
      bytes text = base;
      text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), put.begin(), put.end());
      ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {}, "one block", 0));
      ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {at, at + put.size()}, "blocks around it", 0));
    }
  }
  for (std::size_t line = 1; line <= 12; ++line) {
    SCOPED_TRACE(testing::Message() << "line feed of line " << line << " missing");
    bytes text = base;
    text.erase(text.begin() + static_cast<std::ptrdiff_t>(line * LINE_SIZE - 1));
    ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {}, "one block", 0));
  }
}

TEST_P(VectorKernelTest, DecodesTheToolsLinesInBlocksCutAnywhere) {
  // Steps of whole lines start wherever a block or a group left open lets
  // them; the decoder's state after every block is compared.
  std::mt19937 rng(41);
  const bytes text = layout_text(rng);
  for (std::size_t cut = 0; cut <= LAYOUT_SPAN; ++cut) {
    SCOPED_TRACE(testing::Message() << "cut at " << cut);
    ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {cut}, "cut", 0));
    // A short block after it, then a longer one, so that groups stay open
    // across blocks and steps start off their lines too.
    const std::size_t next = cut + 1 + cut % 5;
    ASSERT_NO_FATAL_FAILURE(expect_decodes(
        text, {cut, next, std::min(text.size(), next + 2 * LINE_SIZE + cut % 7)}, "cuts", 0));
  }
}

// ---- The widest steps -----------------------------------------------------------
//
// Vector kernels convert runs of whole lines of the tool's layout in wide
// steps, besides 64-byte windows of any text; the kernel list publishes the
// widest of them, decoding and encoding (whose widest step stores text that
// fills whole vectors from the first line start on a 64-byte boundary of
// memory on). These cases put every departure from the layout into every
// lane of such a step, and of the steps and windows before and after it.
constexpr std::size_t WIDEST_LINES = B64_WIDEST_DECODE_STEP_LINES;
constexpr std::size_t WIDEST_TEXT = WIDEST_LINES * LINE_SIZE;
constexpr std::size_t WIDEST_ENCODED_LINES = B64_WIDEST_ENCODE_STEP_LINES;

// The tool's text of `lines` lines of random bytes.
bytes wide_layout_text(std::mt19937& rng, std::size_t lines) {
  return reference_encode(random_bytes<bytes>(rng, lines * BYTES_PER_LINE));
}

// Encodes `in` to text that starts `offset` bytes after a 64-byte boundary
// of memory, in an allocation that ends with the text; the bytes before it
// must stay as they were.
bytes encode_at_offset(const b64_kernel& k, const bytes& in, std::size_t offset) {
  const std::size_t size = b64_encoded_size(in.size());
  auto* area = static_cast<std::uint8_t*>(::operator new (offset + size, std::align_val_t{64}));
  std::fill(area, area + offset, std::uint8_t{0xA5});
  EXPECT_EQ(k.encode_block(in, area + offset), size);
  EXPECT_TRUE(std::all_of(area, area + offset, [](std::uint8_t c) { return c == 0xA5; }))
      << "wrote before its text";
  bytes text(area + offset, area + offset + size);
  ::operator delete (area, std::align_val_t{64});
  return text;
}

TEST_P(VectorKernelTest, EncodesEveryByteAtEveryLaneOfTheWidestStepAtEveryAlignment) {
  const b64_kernel& scalar = *b64_find_kernel(b64_kernel_kind::scalar);
  // Up to 63 lines before the first line start on a boundary, the widest
  // step, wide steps and single lines after it, and a partial line.
  const std::size_t lines = 63 + WIDEST_ENCODED_LINES + WIDEST_LINES + 1;
  bytes in(lines * BYTES_PER_LINE + 20);
  for (std::size_t offset = 0; offset < 64; ++offset) {
    // Byte i is c + 7i: each value at each lane over the values of c.
    for (unsigned c = 0; c < 256; c += offset % 8 == 0 ? 1 : 37) {
      SCOPED_TRACE(::testing::Message() << "offset " << offset << ", first byte " << c);
      for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(c + 7 * i);
      ASSERT_EQ(encode_at_offset(*kernel_, in, offset), encode_at_offset(scalar, in, offset));
    }
  }
}

TEST_P(VectorKernelTest, DecodesEveryByteAtEveryLaneOfTheWidestStep) {
  std::mt19937 rng(37);
  // From a line start, and from within a line so that windows lead up to
  // the first line end before the wide steps begin.
  const bytes lines = wide_layout_text(rng, WIDEST_LINES + 3);
  for (const std::size_t skip : {std::size_t{0}, std::size_t{22}}) {
    SCOPED_TRACE(testing::Message() << "text from " << skip);
    const bytes base(lines.begin() + static_cast<std::ptrdiff_t>(skip), lines.end());
    expect_every_byte_decodes_at_every_offset(*kernel_, base, WIDEST_TEXT + LINE_SIZE + 64);
  }
}

TEST_P(KernelTest, DecodesLineBreaksAtEveryOffsetOfTheWidestStep) {
  std::mt19937 rng(41);
  const bytes base = wide_layout_text(rng, 2 * WIDEST_LINES + 2);
  for (const std::string brk : {"\n", "\r", "\r\n", "\n\n", "\r\n\r\n"}) {
    for (std::size_t at = 0; at <= WIDEST_TEXT + LINE_SIZE + 64; ++at) {
      SCOPED_TRACE(::testing::Message() << "break of " << brk.size() << " at " << at);
      bytes text = base;
      text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), brk.begin(), brk.end());
      ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {}, "inserted", at));
      // A line end moved: the break stands in for the next line feed.
      bytes moved = text;
      const std::size_t next_end = (at / LINE_SIZE + 1) * LINE_SIZE - 1 + brk.size();
      if (next_end < moved.size() && moved[next_end] == '\n')
        moved.erase(moved.begin() + static_cast<std::ptrdiff_t>(next_end));
      ASSERT_NO_FATAL_FAILURE(expect_decodes(moved, {at + 1}, "moved, cut after it", at));
    }
  }
}

TEST_P(KernelTest, DecodesPadsAtEveryPositionOfTheWidestStep) {
  std::mt19937 rng(43);
  const bytes base = wide_layout_text(rng, 2 * WIDEST_LINES + 2);
  for (std::size_t at = 0; at <= WIDEST_TEXT + LINE_SIZE + 64; ++at) {
    SCOPED_TRACE(::testing::Message() << "at " << at);
    bytes replaced = base;
    replaced[at] = PAD;
    ASSERT_NO_FATAL_FAILURE(expect_decodes(replaced, {}, "replaced", at));
    ASSERT_NO_FATAL_FAILURE(expect_decodes(replaced, {at / 2, at + 3}, "replaced, cut", at));
    for (const std::string pads : {"=", "=="}) {
      bytes inserted = base;
      inserted.insert(inserted.begin() + static_cast<std::ptrdiff_t>(at), pads.begin(), pads.end());
      ASSERT_NO_FATAL_FAILURE(expect_decodes(inserted, {}, "inserted", at));
      ASSERT_NO_FATAL_FAILURE(expect_decodes(inserted, {at + 1}, "inserted, cut after", at));
    }
  }
}

TEST_P(KernelTest, DecodesAByteOutsideTheAlphabetInAnyLaneOfWideStepsInARow) {
  // Wide steps that follow one another may be taken in a loop of their
  // own after the first: a byte that no step takes, neither a symbol nor a
  // break nor a pad, in every lane of the second and the third.
  std::mt19937 rng(61);
  const bytes base = wide_layout_text(rng, 3 * WIDEST_LINES + 2);
  for (const std::uint8_t c : {std::uint8_t{' '}, std::uint8_t{0x7B}, std::uint8_t{0x80}}) {
    for (std::size_t at = WIDEST_TEXT; at < 3 * WIDEST_TEXT; ++at) {
      SCOPED_TRACE(::testing::Message() << "byte " << unsigned{c} << " at " << at);
      bytes text = base;
      text[at] = c;
      ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {}));
    }
  }
}

TEST_P(KernelTest, KeepsTheDecoderStateAcrossEveryCutOfWideRuns) {
  std::mt19937 rng(47);
  // Wide runs and the single lines after them, in blocks that start and end
  // at every offset: mid-group, mid-line and at line feeds.
  const bytes text = wide_layout_text(rng, 2 * WIDEST_LINES + 3);
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(::testing::Message() << "cut at " << cut);
    ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {cut}, "one cut", cut));
    const std::size_t second = std::min(text.size(), cut + 1 + cut % 7);
    ASSERT_NO_FATAL_FAILURE(expect_decodes(text, {cut, second}, "two cuts", cut));
  }
}

// Every listed kind that this build and processor run, or every one of those
// but the scalar kernel. A kernel that does not run here has no cases at all;
// KernelPresence below shows it as one skipped case instead.
std::vector<b64_kernel_kind> listed_kinds(bool with_scalar) {
  std::vector<b64_kernel_kind> kinds;
  for (const b64_kernel_entry& e : B64_KERNELS)
    if ((with_scalar || e.kind != b64_kernel_kind::scalar) && b64_find_kernel(e.kind) != nullptr)
      kinds.push_back(e.kind);
  return kinds;
}

std::vector<b64_kernel_kind> every_listed_kind() {
  std::vector<b64_kernel_kind> kinds;
  for (const b64_kernel_entry& e : B64_KERNELS) kinds.push_back(e.kind);
  return kinds;
}

// One case per listed kernel, skipped where the kernel does not run, so that
// the kernels a machine lacks stand out among the skipped tests one line each.
class KernelPresence : public ::testing::TestWithParam<b64_kernel_kind> {};

TEST_P(KernelPresence, RunsHere) {
  const b64_kernel* kernel = b64_find_kernel(GetParam());
  if (kernel == nullptr)
    GTEST_SKIP() << "this build or processor has no " << b64_kernel_name(GetParam())
                 << " kernel: none of its kernel cases are run here";
  EXPECT_STREQ(kernel->name, b64_kernel_name(GetParam()));
}

std::string kind_name(const ::testing::TestParamInfo<b64_kernel_kind>& info) {
  return b64_kernel_name(info.param);
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelTest, ::testing::ValuesIn(listed_kinds(true)), kind_name);
INSTANTIATE_TEST_SUITE_P(Kernels, VectorKernelTest, ::testing::ValuesIn(listed_kinds(false)),
                         kind_name);
// A processor may run no vector kernel at all.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(VectorKernelTest);
INSTANTIATE_TEST_SUITE_P(Kernels, KernelPresence, ::testing::ValuesIn(every_listed_kind()),
                         kind_name);

#if defined(__x86_64__)
#define B64_AND_COMPILER_HAS(glibc_name, compiler_name) &&__builtin_cpu_supports(compiler_name)

// The compiler's own probe of what the AVX-512 kernel needs.
bool compiler_probe_runs_avx512_kernel() {
  __builtin_cpu_init();
  return true B64_AVX512_KERNEL_FEATURES(B64_AND_COMPILER_HAS);
}

// The kernels ask the C library what the processor offers; the compiler's
// own probe must agree, or a kernel would be offered where it cannot run
// (or withheld where it can).
TEST(Dispatch, OffersTheX86KernelsExactlyWhereTheProcessorRunsThem) {
  __builtin_cpu_init();
  EXPECT_EQ(b64_find_kernel(b64_kernel_kind::avx2) != nullptr,
            static_cast<bool>(__builtin_cpu_supports("avx2")));
  EXPECT_EQ(b64_find_kernel(b64_kernel_kind::avx512) != nullptr,
            compiler_probe_runs_avx512_kernel());
}
#endif

#ifdef B64_PINNED_KERNEL_NAME
TEST(Dispatch, UsesThePinnedKernel) {
  EXPECT_STREQ(b64_active_kernel().name, B64_PINNED_KERNEL_NAME)
      << "this processor cannot run the kernel the build pinned";
}
#else
// The first of B64_KERNELS, which lists them widest first, that this build
// and processor run: a new kernel needs no edit here. That the x86 kernels
// are offered exactly where the processor runs them is the test above.
b64_kernel_kind widest_kind_the_processor_runs() {
  for (const b64_kernel_entry& e : B64_KERNELS)
    if (b64_find_kernel(e.kind) != nullptr) return e.kind;
  return b64_kernel_kind::scalar;
}

TEST(Dispatch, UsesTheWidestKernelTheProcessorRuns) {
  EXPECT_STREQ(b64_active_kernel().name, b64_kernel_name(widest_kind_the_processor_runs()));
}
#endif

}  // namespace
