// An input that another process shortens while the tool converts it. The
// outcome must be what reading the file as it stands gives: the output is
// the conversion of every byte before the cut (and of the whole first
// block, which was read before the cut was made), with status 0 and nothing
// on standard error. Never a signal death, never a byte the file did not
// hold, never a hang.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "file/file.h"
#include "support/random_data.h"
#include "support/reference_codec.h"
#include "tests/harness/files.h"
#include "tests/harness/process.h"

namespace {

constexpr std::size_t BLOCK = B64_FILE_BLOCK;
// The page size of a huge-page tmpfs, to which writes may be gathered.
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
constexpr std::size_t PAGE = 4096;
// A bound against a hang, far above what a run takes under an emulator.
constexpr int TIME_LIMIT = 60;

struct direction {
  const char* mode;
  std::string (*convert)(std::string_view);
  std::string input;  // three huge pages and a bit, so that cuts land in several
  friend void PrintTo(const direction& d, std::ostream* os) { *os << d.mode; }
};

const direction& encoding() {
  static const direction d{"-e", [](std::string_view s) { return reference_encode(s); },
                           [] {
                             std::mt19937 rng(17);
                             return random_bytes(rng, 3 * HUGE_PAGE + 5001);
                           }()};
  return d;
}
const direction& decoding() {
  static const direction d{
      "-d", [](std::string_view s) { return reference_decode(s); },
      [] {
        std::mt19937 rng(18);
        return reference_encode(random_bytes(rng, 3 * HUGE_PAGE)).substr(0, 3 * HUGE_PAGE + 5001);
      }()};
  return d;
}

// Where the file is cut: at the start, inside the first block, on and next
// to block and page boundaries, a little short of a block's end, in later
// huge pages, and one byte short of the end.
const std::size_t CUTS[] = {0,
                            BLOCK / 2,
                            BLOCK,
                            BLOCK + 1000,
                            2 * BLOCK - 100,
                            2 * BLOCK,
                            HUGE_PAGE + 3 * PAGE + 17,
                            2 * HUGE_PAGE - 1,
                            3 * HUGE_PAGE + 1,
                            3 * HUGE_PAGE + 5000};

struct ended {
  int status = -1;
  std::string out;
  std::string err;
  bool timed_out = false;
};

// Reads `fd` into `into` until it ends, or until `want` bytes came when
// `want` is not 0; false at the deadline.
bool read_until(int fd, std::string& into, std::size_t want, const timespec& deadline) {
  for (;;) {
    if (want != 0 && into.size() >= want) return true;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long left =
        (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1000000;
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[65536];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    into.append(buf, static_cast<std::size_t>(n));
  }
}

// Runs the tool on `in` into a pipe, and cuts `in` to `cut` bytes once the
// tool has begun to write: it is then still writing its first block's
// output, as the pipe holds one page and that output is many times more.
ended convert_while_cutting(const direction& d, const std::string& in, std::size_t cut) {
  int out[2], err[2];
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  EXPECT_GE(fcntl(out[0], F_SETPIPE_SZ, static_cast<int>(PAGE)), 0) << std::strerror(errno);
  const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  child_run run;
  run.argv = {"b64", d.mode, in, "/dev/stdout"};
  const pid_t pid = spawn_child(run, null_in, out[1], err[1]);
  close(null_in);
  close(out[1]);
  close(err[1]);

  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += TIME_LIMIT;
  ended e;
  bool in_time = read_until(out[0], e.out, 1, deadline);
  EXPECT_EQ(truncate(in.c_str(), static_cast<off_t>(cut)), 0) << std::strerror(errno);
  in_time = in_time && read_until(out[0], e.out, 0, deadline);
  in_time = in_time && read_until(err[0], e.err, 0, deadline);
  if (!in_time) {
    e.timed_out = true;
    kill(pid, SIGKILL);
  }
  close(out[0]);
  close(err[0]);
  e.status = wait_child(pid);
  return e;
}

class ShortenedInput : public testing::TestWithParam<direction> {};

INSTANTIATE_TEST_SUITE_P(BothDirections, ShortenedInput, testing::Values(encoding(), decoding()),
                         [](const auto& info) {
                           return info.param.mode[1] == 'e' ? "Encode" : "Decode";
                         });

}  // namespace

// On the disk's file system and on a tmpfs, where a file's pages are its
// only copy.
TEST_P(ShortenedInput, GivesTheConversionOfWhatWasBeforeTheCut) {
  const direction& d = GetParam();
  std::vector<std::string> parents = {""};
  struct stat st;
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) parents.push_back("/dev/shm");
  for (const std::string& parent : parents) {
    const temp_dir dir = parent.empty() ? temp_dir() : temp_dir(parent);
    const std::string in = dir / "in";
    for (std::size_t cut : CUTS) {
      SCOPED_TRACE(dir.path + ", cut at " + std::to_string(cut));
      write_file(in, d.input);
      const ended e = convert_while_cutting(d, in, cut);
      ASSERT_FALSE(e.timed_out) << "hangs";
      EXPECT_EQ(e.status, 0) << "ended by signal " << (e.status > 128 ? e.status - 128 : 0) << "; "
                             << e.err;
      EXPECT_EQ(e.err, "");
      const std::string expected =
          d.convert(std::string_view(d.input).substr(0, std::max(cut, BLOCK)));
      EXPECT_EQ(e.out.size(), expected.size());
      EXPECT_TRUE(e.out == expected) << "not the conversion of the bytes before the cut";
    }
  }
}
