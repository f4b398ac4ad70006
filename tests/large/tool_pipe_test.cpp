// More than 4 GiB through the tool in both directions, through pipes, with
// the text and the bytes checked as they stream past. The input is a sparse
// file of zeros with a few marked bytes at the 2 GiB and 4 GiB boundaries
// (where 32-bit counts and positions would wrap) and at both ends, so a
// wrong offset, a lost or repeated block or a bad tail shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "codec/base64.h"
#include "tests/harness/files.h"
#include "tests/harness/process.h"

namespace {

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
// Not a multiple of 3: the text ends in a padded group.
constexpr std::uint64_t SIZE = 4 * GiB + (1 << 20) + 2;
static_assert(SIZE % 3 == 1);

// A whole-file or growing buffer would exceed this many times over.
constexpr long MAX_RSS_KIB = 16 * 1024;

struct marker {
  std::uint64_t offset;
  std::uint8_t value;
};
const std::vector<marker> MARKERS = {
    {0, 0xFB},           {2 * GiB - 1, 0x01}, {2 * GiB, 0xFF},     {2 * GiB + 1, 0x80},
    {4 * GiB - 1, 0x7F}, {4 * GiB, 0x3E},     {4 * GiB + 1, 0xC3}, {SIZE - 1, 0x2A},
};

std::uint8_t byte_at(std::uint64_t offset) {
  for (const marker& m : MARKERS)
    if (m.offset == offset) return m.value;
  return 0;
}

bool marked(std::uint64_t begin, std::uint64_t end) {
  return std::any_of(MARKERS.begin(), MARKERS.end(),
                     [&](const marker& m) { return m.offset >= begin && m.offset < end; });
}

constexpr std::uint64_t LINES = (SIZE + BYTES_PER_LINE - 1) / BYTES_PER_LINE;

// The expected text of line `n`, made with the group converters one group
// at a time. Lines without a marker are all "A"; `scratch` holds the others.
std::string_view expected_line(std::uint64_t n, std::string& scratch) {
  static const std::string zero_line = std::string(CHARS_PER_LINE, 'A') + "\n";
  const std::uint64_t begin = n * BYTES_PER_LINE;
  const std::uint64_t end = std::min(begin + BYTES_PER_LINE, SIZE);
  if (end - begin == BYTES_PER_LINE && !marked(begin, end)) return zero_line;
  scratch.clear();
  for (std::uint64_t g = begin; g < end; g += 3) {
    const std::uint64_t left = end - g;
    const char* s =
        b64_encode_group(byte_at(g), left > 1 ? byte_at(g + 1) : 0, left > 2 ? byte_at(g + 2) : 0);
    scratch.append(s, 4);
    if (left < 3) scratch.replace(scratch.size() - (3 - left), 3 - left, 3 - left, PAD);
  }
  if (end - begin == BYTES_PER_LINE) scratch.push_back('\n');
  return scratch;
}

// Compares a stream, chunk by chunk, with the expected text.
struct text_checker {
  std::uint64_t line = 0;
  std::size_t at = 0;  // within the current line
  std::string scratch;
  std::string_view want = expected_line(0, scratch);
  std::uint64_t received = 0;
  std::string mismatch;  // the first difference, if any

  void take(const char* p, std::size_t n) {
    received += n;
    while (n > 0 && mismatch.empty()) {
      if (line == LINES) {
        mismatch = "text goes on after the last line";
        return;
      }
      const std::size_t k = std::min(n, want.size() - at);
      if (std::memcmp(p, want.data() + at, k) != 0) {
        mismatch = "line " + std::to_string(line) + " differs: want \"" + std::string(want) + "\"";
        return;
      }
      at += k;
      p += k;
      n -= k;
      if (at == want.size()) {
        at = 0;
        if (++line < LINES) want = expected_line(line, scratch);
      }
    }
  }
};

// Compares a stream, chunk by chunk, with the bytes of the marked file.
struct byte_checker {
  std::uint64_t received = 0;
  std::string mismatch;
  void take(const char* p, std::size_t n) {
    const std::uint64_t begin = received;
    received += n;
    if (!mismatch.empty()) return;
    if (received > SIZE) {
      mismatch = "more bytes than the file has";
      return;
    }
    static const std::vector<char> zeros(1 << 20, 0);
    for (std::size_t i = 0; i < n;) {
      const std::uint64_t at = begin + i;
      if (marked(at, at + 1)) {
        if (static_cast<std::uint8_t>(p[i]) != byte_at(at)) {
          mismatch = "marked byte at " + std::to_string(at) + " differs";
          return;
        }
        ++i;
        continue;
      }
      // Up to the next marker, at most a buffer of zeros at a time.
      std::uint64_t stop = begin + n;
      for (const marker& m : MARKERS)
        if (m.offset > at && m.offset < stop) stop = m.offset;
      const std::size_t k = std::min<std::uint64_t>(stop - at, zeros.size());
      if (std::memcmp(p + i, zeros.data(), k) != 0) {
        mismatch = "a byte near " + std::to_string(at) + " is not zero";
        return;
      }
      i += k;
    }
  }
};

struct ended {
  int status;
  long max_rss_kib;
  std::string errors;  // what the tool wrote on standard error
};

// Reads the tool's standard error to its end, then waits for the tool.
ended wait_with_usage(pid_t pid, int err_fd) {
  std::string errors;
  for (char c; read(err_fd, &c, 1) == 1;) errors.push_back(c);
  close(err_fd);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_maxrss,
          errors};
}

// Reads a pipe to its end, handing each chunk to `checker`.
template <class Checker>
void drain(int fd, Checker& checker) {
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      FAIL() << "read: " << std::strerror(errno);
    }
    checker.take(buf.data(), static_cast<std::size_t>(n));
  }
}

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t k = write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

TEST(LargeToolPipe, EncodesMoreThan4GiBThroughAPipe) {
  temp_dir dir;
  const std::string in = dir / "sparse";
  const int fd = open(in.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(SIZE)), 0);
  for (const marker& m : MARKERS)
    ASSERT_EQ(pwrite(fd, &m.value, 1, static_cast<off_t>(m.offset)), 1);
  close(fd);

  int out[2], err[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  child_run run;
  run.argv = {"b64", "-e", in, "/dev/stdout"};
  const pid_t pid = spawn_child(run, null_in, out[1], err[1]);
  close(null_in);
  close(out[1]);
  close(err[1]);

  text_checker text;
  drain(out[0], text);
  close(out[0]);
  const ended end = wait_with_usage(pid, err[0]);

  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.errors, "");
  EXPECT_EQ(text.mismatch, "");
  EXPECT_EQ(text.received, b64_encoded_size(SIZE));
  EXPECT_EQ(text.line, LINES);
  EXPECT_EQ(text.at, 0u);
  EXPECT_LT(end.max_rss_kib, MAX_RSS_KIB);
}

TEST(LargeToolPipe, DecodesMoreThan4GiBThroughAPipe) {
  int in[2], out[2], err[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  child_run run;
  run.argv = {"b64", "-d", "/dev/stdin", "/dev/stdout"};
  const pid_t pid = spawn_child(run, in[0], out[1], err[1]);
  close(in[0]);
  close(out[1]);
  close(err[1]);

  // The text is made line by line while the tool reads it.
  std::thread writer([fd = in[1]] {
    std::string batch, scratch;
    for (std::uint64_t n = 0; n < LINES; ++n) {
      batch += expected_line(n, scratch);
      if (batch.size() >= (1 << 20) || n + 1 == LINES) {
        if (!write_all(fd, batch.data(), batch.size())) break;
        batch.clear();
      }
    }
    close(fd);
  });
  byte_checker bytes;
  drain(out[0], bytes);
  close(out[0]);
  writer.join();
  const ended end = wait_with_usage(pid, err[0]);

  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.errors, "");
  EXPECT_EQ(bytes.mismatch, "");
  EXPECT_EQ(bytes.received, SIZE);
  EXPECT_LT(end.max_rss_kib, MAX_RSS_KIB);
}

}  // namespace
