// Whole files through encode_file and decode_file: the exact text layout,
// what the decoder accepts, and round trips across the tool's block size
// and the 2 MiB boundaries to which it may gather its writes.
#include "file/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/random_data.h"
#include "support/reference_codec.h"
#include "tests/harness/files.h"
#include "tests/harness/process.h"

namespace {

// The file functions read and write in blocks of this many bytes, text and
// data alike; sizes next to its multiples cross the block boundaries.
constexpr std::size_t BLOCK = B64_FILE_BLOCK;

std::string repeat(const std::string& s, std::size_t n) {
  std::string r;
  for (std::size_t i = 0; i < n; ++i) r += s;
  return r;
}

class Files : public testing::Test {
 protected:
  temp_dir dir;
  const std::string in = dir / "in";
  const std::string out = dir / "out";

  // `input` written to a file and converted by `convert`, which must not fail.
  std::string converted(b64_result (*convert)(const char*, const char*), const std::string& input) {
    write_file(in, input);
    const b64_result r = convert(in.c_str(), out.c_str());
    EXPECT_EQ(r.failure, b64_failure::none);
    EXPECT_EQ(r.error, 0);
    return read_file(out);
  }

  std::string encode(const std::string& data) { return converted(encode_file, data); }
  std::string decode(const std::string& text) { return converted(decode_file, text); }
};

struct text_case {
  std::string data;
  std::string text;
};

std::string foos(std::size_t n) {
  return repeat("foo", n / 3) + std::string("fo").substr(0, n % 3);
}

// "foo" repeated and cut to the length: every complete group is "Zm9v", so
// the layout can be read off the expected text.
const text_case LAYOUT[] = {
    {foos(0), ""},
    {foos(1), "Zg=="},
    {foos(2), "Zm8="},
    {foos(3), "Zm9v"},
    {foos(53), repeat("Zm9v", 17) + "Zm8="},
    {foos(54), repeat("Zm9v", 18) + "\n"},
    {foos(55), repeat("Zm9v", 18) + "\nZg=="},
    {foos(56), repeat("Zm9v", 18) + "\nZm8="},
    {foos(57), repeat("Zm9v", 18) + "\nZm9v"},
    {foos(107), repeat("Zm9v", 18) + "\n" + repeat("Zm9v", 17) + "Zm8="},
    {foos(108), repeat(repeat("Zm9v", 18) + "\n", 2)},
    {foos(109), repeat(repeat("Zm9v", 18) + "\n", 2) + "Zg=="},
    {"foobar", "Zm9vYmFy"},
    {"fooba", "Zm9vYmE="},
    {"foob", "Zm9vYg=="},
};

}  // namespace

TEST_F(Files, EncodeLayout) {
  for (const text_case& c : LAYOUT) EXPECT_EQ(encode(c.data), c.text) << c.data.size() << " bytes";
}

TEST_F(Files, DecodeLayout) {
  for (const text_case& c : LAYOUT) EXPECT_EQ(decode(c.text), c.data) << c.text;
}

// Line feeds stand after every 72 characters and nowhere else; the text
// ends in one exactly when the length is a positive multiple of 54.
TEST_F(Files, LineFeedsOnlyAfterCompleteLines) {
  std::mt19937 rng(54);
  for (std::size_t n = 0; n <= 400; ++n) {
    const std::string text = encode(random_bytes(rng, n));
    ASSERT_EQ(text.size(), n / 54 * 73 + (n % 54 + 2) / 3 * 4) << n;
    for (std::size_t i = 0; i < text.size(); ++i)
      ASSERT_EQ(text[i] == '\n', i % 73 == 72) << "length " << n << ", position " << i;
    ASSERT_EQ(!text.empty() && text.back() == '\n', n > 0 && n % 54 == 0) << n;
    ASSERT_EQ(text.find('\r'), std::string::npos);
  }
}

TEST_F(Files, RoundTripsManySizes) {
  std::mt19937 rng(3);
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= 600; ++n) sizes.push_back(n);
  for (std::size_t k = 1; k <= 3; ++k)
    for (std::size_t d : {0u, 1u, 2u, 3u, 53u, 54u, 55u})
      for (std::size_t n : {k * BLOCK - d, k * BLOCK + d}) sizes.push_back(n);
  for (std::size_t n : sizes) {
    const std::string data = random_bytes(rng, n);
    const std::string text = encode(data);
    ASSERT_EQ(text, reference_encode(data)) << n << " bytes";
    ASSERT_EQ(decode(text), data) << n << " bytes";
    ASSERT_EQ(decode(with_crlf(text)), data) << n << " bytes, CRLF";
  }
}

// Texts whose length lies next to a multiple of the block size, with and
// without line breaks, and ending inside a group.
TEST_F(Files, DecodesTextsAroundTheBlockSize) {
  std::mt19937 rng(110592);
  for (std::size_t k = 1; k <= 2; ++k)
    for (int d = -5; d <= 5; ++d) {
      const std::size_t n = k * BLOCK + static_cast<std::size_t>(d);
      // Encoded text (lines of 73) is longer than its data: cut it to n.
      const std::string full = reference_encode(random_bytes(rng, n));
      const std::string text = full.substr(0, n);
      ASSERT_EQ(decode(text), reference_decode(text)) << "text of " << n;
      std::string flat = full;
      std::erase(flat, '\n');
      flat.resize(n);
      ASSERT_EQ(decode(flat), reference_decode(flat)) << "unbroken text of " << n;
    }
}

// A group (or a CR LF pair, or a padded group) cut by the block boundary at
// each offset decodes as if it were whole.
TEST_F(Files, GroupStraddlingTheBlockBoundary) {
  const std::string body = repeat("Zm9v", BLOCK / 4 - 1);  // ends 4 bytes short of the boundary
  for (std::size_t shift = 0; shift <= 6; ++shift)
    for (const std::string tail : {"Zg==Zm9v", "Zm8=", "\r\nZm9v", "Zm\r\n9v", "Zm8"}) {
      const std::string text = std::string(shift, '\n') + body + tail;
      ASSERT_EQ(decode(text), foos(body.size() / 4 * 3) + reference_decode(tail))
          << "shift " << shift << ", tail " << tail;
    }
}

// The text rewrapped to lines of any length, ended by LF or CR LF, with or
// without a break at the end, gives the same bytes.
TEST_F(Files, AnyLineLength) {
  std::mt19937 rng(80);
  const std::string data = random_bytes(rng, 301);
  std::string flat = reference_encode(data);
  std::erase(flat, '\n');
  for (std::size_t width = 1; width <= 80; ++width)
    for (const char* eol : {"\n", "\r\n"}) {
      std::string text;
      for (std::size_t i = 0; i < flat.size(); i += width) text += flat.substr(i, width) + eol;
      ASSERT_EQ(decode(text), data) << "lines of " << width;
      text.resize(text.size() - std::strlen(eol));
      ASSERT_EQ(decode(text), data) << "lines of " << width << ", last unended";
    }
}

struct accept_case {
  std::string text;
  std::string bytes;
  friend void PrintTo(const accept_case& c, std::ostream* os) {
    *os << testing::PrintToString(c.text);
  }
};

class Accepts : public Files, public testing::WithParamInterface<accept_case> {};

TEST_P(Accepts, Decodes) { EXPECT_EQ(decode(GetParam().text), GetParam().bytes); }

INSTANTIATE_TEST_SUITE_P(
    LineBreaks, Accepts,
    testing::Values(accept_case{"Zm\n9v", "foo"}, accept_case{"Zm\r\n9v", "foo"},
                    accept_case{"Z\nm\n9\nv\n", "foo"}, accept_case{"Zm9vYmFy\n", "foobar"},
                    accept_case{"Zm9vYmFy\r\n", "foobar"}, accept_case{"Zm9vYmFy\n\n\n", "foobar"},
                    accept_case{"Zm9vYmFy\r\n\r\n", "foobar"},
                    accept_case{"\n\nZm9v\nYmFy", "foobar"}, accept_case{"Zm9vY\rmFy", "foobar"},
                    accept_case{"Zm9vYmFy\r", "foobar"}, accept_case{"Zm9\r\n\r\nvYmFy", "foobar"},
                    accept_case{"\n", ""}, accept_case{"\r\n\r\n", ""}));

INSTANTIATE_TEST_SUITE_P(
    Pads, Accepts,
    testing::Values(accept_case{"Zm9v", "foo"}, accept_case{"Zm8=", "fo"}, accept_case{"Zg==", "f"},
                    accept_case{"Zg==Zm9v", "ffoo"}, accept_case{"Zm8=Zg==Zm9v", "foffoo"},
                    accept_case{"Zg==\nZm8=\n", "ffo"},
                    // "=" only in the third position still takes one byte away.
                    accept_case{"Zm=v", "f`"},
                    // "=" in the first or second position is the value 0 and shortens nothing.
                    accept_case{"=m9v", std::string("\x02\x6f\x6f", 3)},
                    accept_case{"Z=9v", std::string("\x64\x0f\x6f", 3)}));

INSTANTIATE_TEST_SUITE_P(Truncated, Accepts,
                         testing::Values(accept_case{"Zm8", "fo"}, accept_case{"Zg", "f"},
                                         accept_case{"Z", "d"}, accept_case{"Zm9vZm8", "foofo"},
                                         accept_case{"Zm9v\nZg\n", "foof"},
                                         accept_case{"Zm9\r\n", "fo"}, accept_case{"Z\n", "d"}));

// Bytes outside the alphabet take symbol positions by their fallback values.
INSTANTIATE_TEST_SUITE_P(Garbage, Accepts,
                         testing::Values(accept_case{"AAA{", std::string("\0\0\x7b", 3)},
                                         accept_case{"Zm9v \tZm",
                                                     "foo" + reference_decode(" \tZm")},
                                         accept_case{"-_ {", "\xc5\x89\x7b"}));

TEST_F(Files, LoneSymbolDecodesAsWithThreePads) { EXPECT_EQ(decode("Z"), decode("Z===")); }

TEST_F(Files, RandomGarbageDecodesLikeTheReference) {
  std::mt19937 rng(99);
  for (std::size_t n :
       {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5},
        std::size_t{1000}, BLOCK - 1, BLOCK, BLOCK + 1, std::size_t{250000}}) {
    const std::string text = random_garbage_text(rng, n);
    ASSERT_EQ(decode(text), reference_decode(text)) << n;
  }
}

// The output is created or truncated: an earlier, longer file leaves nothing.
TEST_F(Files, OutputIsTruncated) {
  write_file(out, std::string(1000, 'x'));
  EXPECT_EQ(encode("foo"), "Zm9v");
  write_file(out, std::string(1000, 'x'));
  EXPECT_EQ(decode("Zm9v"), "foo");
}

// ---- Files of several huge pages -------------------------------------------

namespace {

// The page size of a huge-page tmpfs, to whose boundaries writes may be
// gathered; not a multiple of the block size, so blocks straddle it.
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

}  // namespace

// Sizes next to the multiples of a huge page: blocks that end just before,
// on and after one, and a file that ends exactly on one.
TEST_F(Files, RoundTripsAroundTheHugePageSize) {
  std::mt19937 rng(2048);
  for (std::size_t n :
       {HUGE_PAGE - BLOCK - 1, HUGE_PAGE - 1, HUGE_PAGE, HUGE_PAGE + 1, HUGE_PAGE + BLOCK,
        HUGE_PAGE + BLOCK + 53, 2 * HUGE_PAGE - 2, 2 * HUGE_PAGE + 54}) {
    const std::string data = random_bytes(rng, n);
    const std::string text = encode(data);
    ASSERT_TRUE(text == reference_encode(data)) << n << " bytes";
    ASSERT_TRUE(decode(text) == data) << n << " bytes";
    const std::string cut = text.substr(0, n);  // ends anywhere in a group
    ASSERT_TRUE(decode(cut) == reference_decode(cut)) << "text of " << n;
  }
}

// The decoder's unfinished group carries over from block to block wherever
// the blocks fall against a huge page.
TEST_F(Files, GroupStraddlingTheHugePageBoundary) {
  const std::string body = repeat("Zm9v", HUGE_PAGE / 4 - 1);  // ends 4 bytes short of the boundary
  for (std::size_t shift = 0; shift <= 3; ++shift)
    for (const std::string tail : {"Zg==Zm9v", "Zm8=", "\r\nZm9v", "Zm\r\n9v", "Zm8"}) {
      const std::string text = std::string(shift, '\n') + body + tail + repeat("Zm9v", BLOCK / 4);
      ASSERT_TRUE(decode(text) == reference_decode(text)) << "shift " << shift << ", tail " << tail;
    }
}

// A regular file handed over as standard input is converted from where the
// caller left its offset (so the blocks start anywhere in a page and the
// groups of a text anywhere in a block), and the offset is left at the end.
TEST(FilesFromStandardInput, ConvertsFromTheSharedOffset) {
  temp_dir dir;
  std::mt19937 rng(4097);
  const std::string data = random_bytes(rng, 2 * HUGE_PAGE + BLOCK + 7);
  const std::string text = reference_encode(data);
  const std::string file = dir / "file";
  const std::string out = dir / "out";
  for (const auto& [mode, content] : {std::pair{"-e", data}, std::pair{"-d", text}})
    for (std::size_t offset :
         {std::size_t{1}, std::size_t{4095}, std::size_t{4097}, BLOCK + 3, HUGE_PAGE + 1}) {
      SCOPED_TRACE(std::string(mode) + " from offset " + std::to_string(offset));
      write_file(file, content);
      const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(lseek(fd, static_cast<off_t>(offset), SEEK_SET), static_cast<off_t>(offset));
      child_run run;
      run.argv = {"b64", mode, "/dev/stdin", out};
      run.std_fds[0] = fd;
      run.time_limit = 60;
      const child_result got = run_child(run);
      EXPECT_FALSE(got.timed_out);
      EXPECT_EQ(got.status, 0) << got.err;
      const std::string rest = content.substr(offset);
      EXPECT_TRUE(read_file(out) ==
                  (mode[1] == 'e' ? reference_encode(rest) : reference_decode(rest)));
      EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(content.size()));
      close(fd);
    }
}

// A file with holes reads as zeros and is left as it was: on a tmpfs,
// reading one any other way than read() (a mapping) could fill its holes
// with memory.
TEST(FilesWithHoles, AreReadWithoutFillingThem) {
  struct stat st;
  if (stat("/dev/shm", &st) != 0 || !S_ISDIR(st.st_mode)) GTEST_SKIP() << "no tmpfs at /dev/shm";
  temp_dir dir("/dev/shm");
  const std::string in = dir / "sparse";
  const std::string out = dir / "out";
  const std::size_t size = 3 * HUGE_PAGE;
  const int fd = open(in.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  ASSERT_EQ(pwrite(fd, "x", 1, static_cast<off_t>(HUGE_PAGE)), 1);
  close(fd);
  ASSERT_EQ(stat(in.c_str(), &st), 0);
  const blkcnt_t blocks = st.st_blocks;
  ASSERT_LT(static_cast<std::size_t>(blocks) * 512, size / 2)
      << "the file system filled the holes itself";

  ASSERT_EQ(encode_file(in.c_str(), out.c_str()).failure, b64_failure::none);
  std::string data(size, '\0');
  data[HUGE_PAGE] = 'x';
  EXPECT_TRUE(read_file(out) == reference_encode(data));
  ASSERT_EQ(stat(in.c_str(), &st), 0);
  EXPECT_EQ(st.st_blocks, blocks) << "holes of the input were filled";
}

namespace {

// A private tmpfs of 2 MiB pages, which asks for writes of its page size.
struct huge_page_tmpfs {
  temp_dir dir;
  bool mounted = false;
  huge_page_tmpfs() {
    mounted =
        mount("b64-test", dir.path.c_str(), "tmpfs", 0, "huge=always,size=64m,mode=0700") == 0;
  }
  ~huge_page_tmpfs() {
    if (mounted) umount(dir.path.c_str());
  }
  huge_page_tmpfs(const huge_page_tmpfs&) = delete;
  huge_page_tmpfs& operator=(const huge_page_tmpfs&) = delete;
};

}  // namespace

// Where the output asks for writes of 2 MiB, they are gathered to end on its
// page boundaries: outputs that end before, on and after one, an existing
// longer output, and standard output from an offset inside a page (so the
// first write ends at the first boundary) all get the exact bytes.
TEST(FilesOnHugePages, GatheredWritesGiveTheExactOutput) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  huge_page_tmpfs fs;
  if (!fs.mounted)
    GTEST_SKIP() << "cannot mount a tmpfs with huge=always: " << std::strerror(errno);
  const std::string in = fs.dir / "in";
  const std::string out = fs.dir / "out";
  write_file(out, "");
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  if (st.st_blksize != static_cast<blksize_t>(HUGE_PAGE))
    GTEST_SKIP() << "this tmpfs asks for writes of " << st.st_blksize << " bytes";
  std::mt19937 rng(2097);
  const std::size_t page_of_text = HUGE_PAGE / LINE_SIZE * BYTES_PER_LINE;  // data of ~a page
  for (std::size_t n :
       {std::size_t{1}, page_of_text - 1, page_of_text, page_of_text + 1000, 2 * HUGE_PAGE + 7}) {
    SCOPED_TRACE(std::to_string(n) + " bytes");
    const std::string data = random_bytes(rng, n);
    const std::string text = reference_encode(data);
    for (const auto& [convert, from, to] :
         {std::tuple{&encode_file, data, text}, std::tuple{&decode_file, text, data}}) {
      write_file(in, from);
      write_file(out, std::string(to.size() + HUGE_PAGE, 'x'));
      ASSERT_EQ(convert(in.c_str(), out.c_str()).failure, b64_failure::none);
      EXPECT_TRUE(read_file(out) == to);
    }
    // Through standard output, after a header that the caller wrote.
    const std::string header(5000, 'h');
    write_file(in, data);
    write_file(out, header);
    const int fd = open(out.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, static_cast<off_t>(header.size()), SEEK_SET),
              static_cast<off_t>(header.size()));
    child_run run;
    run.argv = {"b64", "-e", in, "/dev/stdout"};
    run.std_fds[1] = fd;
    const child_result got = run_child(run);
    close(fd);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_TRUE(read_file(out) == header + text);
  }
}
