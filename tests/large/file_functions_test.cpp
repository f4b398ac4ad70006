// The file functions, called directly, on files past 2 GiB, where a signed
// 32-bit length or offset would wrap.
// Needs about 5 GiB of room on the temporary file system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "file/file.h"
#include "support/reference_codec.h"

namespace {

// Bytes set in an otherwise sparse (all-zero) input, at the 2 GiB mark and
// near the end.
constexpr std::uint64_t SIZE = (std::uint64_t{1} << 31) + 7;
// Offset 2147483647 is the last that fits a signed 32-bit integer and 2147483648 the first that
// does not; the final byte is at SIZE - 1 = 2147483654.
constexpr std::uint64_t MARKS[] = {0, (std::uint64_t{1} << 31) - 1, std::uint64_t{1} << 31,
                                   SIZE - 3, SIZE - 1};

// The top bit keeps a mark apart from the zeros around it, and the remainder varies it by place:
// 2^31 % 127 is 8, so that offset gets 0x88 and the one before it 0x87.
char mark_of(std::uint64_t at) { return static_cast<char>(0x80 | (at % 127)); }

// The result is cut to what pread delivered: shorter at the end of the file, empty on an error.
std::string pread_string(int fd, std::uint64_t at, std::size_t n) {
  std::string s(n, '\0');
  const ssize_t got = pread(fd, s.data(), n, static_cast<off_t>(at));
  s.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return s;
}

}  // namespace

TEST(LargeFileFunctions, PastTwoGiBRoundTrips) {
  const std::filesystem::path base =
      std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
  std::string tmpl = (base / "b64-large-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const std::string data = tmpl + "/data", text = tmpl + "/text", back = tmpl + "/back";
  // A failed ASSERT returns from the test at once, so a destructor removes the directory on that
  // path too.
  struct cleanup {
    std::string dir;
    ~cleanup() { std::filesystem::remove_all(dir); }
  } cleanup{tmpl};

  {
    const int fd = open(data.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Growing the empty file leaves a hole that reads as zeros, so only the marks need writing.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(SIZE)), 0);
    for (std::uint64_t at : MARKS) {
      const char mark = mark_of(at);
      ASSERT_EQ(pwrite(fd, &mark, 1, static_cast<off_t>(at)), 1);
    }
    close(fd);
  }

  const b64_result enc = encode_file(data.c_str(), text.c_str());
  ASSERT_EQ(enc.failure, b64_failure::none);
  struct stat st;
  ASSERT_EQ(stat(text.c_str(), &st), 0);
  ASSERT_EQ(static_cast<std::uint64_t>(st.st_size), b64_encoded_size(SIZE));
  {
    // The text of the last full line and the rest.
    std::string tail_bytes(BYTES_PER_LINE + SIZE % BYTES_PER_LINE, '\0');
    // SIZE less its remainder less one line is a multiple of BYTES_PER_LINE, so the tail starts on
    // a line boundary and encodes alone just as it does at the end of the whole text.
    const std::uint64_t start = SIZE - tail_bytes.size();
    for (std::uint64_t m : MARKS)
      if (m >= start) tail_bytes[m - start] = mark_of(m);
    const std::string tail = reference_encode(tail_bytes);
    const int fd = open(text.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pread_string(fd, static_cast<std::uint64_t>(st.st_size) - tail.size(), tail.size()),
              tail);
    close(fd);
  }

  const b64_result dec = decode_file(text.c_str(), back.c_str());
  ASSERT_EQ(dec.failure, b64_failure::none);
  ASSERT_EQ(stat(back.c_str(), &st), 0);
  ASSERT_EQ(static_cast<std::uint64_t>(st.st_size), SIZE);
  const int fd = open(back.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  for (std::uint64_t at : MARKS) {
    // The window takes in the neighbours on both sides, two bytes instead of three at either end
    // of the file, so a mark shifted by one shows.
    const std::string around =
        pread_string(fd, at == 0 ? 0 : at - 1, at == 0 || at == SIZE - 1 ? 2 : 3);
    std::string expected(around.size(), '\0');
    // A window can hold more than one mark, hence the search through them all: around 2^31 - 1 the
    // bytes are 0x00, 0x87, 0x88.
    for (std::uint64_t m : MARKS)
      for (std::size_t i = 0; i < expected.size(); ++i)
        if ((at == 0 ? 0 : at - 1) + i == m) expected[i] = mark_of(m);
    EXPECT_EQ(around, expected) << "at " << at;
  }
  close(fd);
}
