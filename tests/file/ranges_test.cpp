// The file functions taking a regular input in ranges on 1 to 4 threads
// (ranges.h's test switch), whatever the size and the processors: every
// size and layout as the reference gives them, a range boundary at every
// place in a line, and the failures that meet across threads. Cases that
// fail or are killed midway run in a child forked for the case, so that a
// signal or a resource limit ends that child alone; each output is checked
// against a prefix of the reference's output of the whole input.
#include "file/ranges.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "file/file.h"
#include "support/layouts.h"
#include "support/random_data.h"
#include "support/reference_codec.h"
#include "tests/file/in_child.h"
#include "tests/harness/files.h"

namespace {

constexpr std::size_t RANGE = RANGE_BYTES;
constexpr std::size_t BLOCK = B64_FILE_BLOCK;
constexpr std::size_t THREAD_COUNTS[] = {1, 2, 3, 4};

struct ranges : testing::Test {
  temp_dir dir;
  const std::string in = dir / "in";
  const std::string out = dir / "out";
  void TearDown() override { ranges_force_threads(0); }

  // Decodes `t` on every thread count; the output must be the reference's.
  void expect_decoded_as_reference(const std::string& t) {
    const std::string want = reference_decode(t);
    write_file(in, t);
    for (const std::size_t threads : THREAD_COUNTS) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      ranges_force_threads(threads);
      ASSERT_EQ(decode_file(in.c_str(), out.c_str()).failure, b64_failure::none);
      ASSERT_TRUE(read_file(out) == want) << read_file(out).size() << " of " << want.size();
    }
  }
};

const std::string& data() {
  static const std::string d = [] {
    std::mt19937 rng(2727);
    return random_bytes(rng, 9 * RANGE + 77);
  }();
  return d;
}
const std::string& text() {
  static const std::string t = reference_encode(data());
  return t;
}
// A text of a few ranges, for the cases that decode it many ways.
const std::string& short_text() {
  static const std::string t = reference_encode(data().substr(0, 2 * RANGE + 99));
  return t;
}

}  // namespace

// 0, 1, a range and one either side, a range and a block, many ranges.
TEST_F(ranges, ConvertEverySizeAsTheReference) {
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, RANGE - 1, RANGE,
                              RANGE + 1, RANGE + BLOCK + 5, 9 * RANGE + 77}) {
    SCOPED_TRACE(std::to_string(n) + " bytes");
    const std::string d = data().substr(0, n);
    const std::string t = reference_encode(d);
    for (const std::size_t threads : THREAD_COUNTS) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      ranges_force_threads(threads);
      write_file(in, d);
      ASSERT_EQ(encode_file(in.c_str(), out.c_str()).failure, b64_failure::none);
      ASSERT_TRUE(read_file(out) == t);
      write_file(in, t);
      ASSERT_EQ(decode_file(in.c_str(), out.c_str()).failure, b64_failure::none);
      ASSERT_TRUE(read_file(out) == d);
    }
  }
}

// Every layout the benchmarks and kernels take, lines that are not whole
// groups, lines longer than the window a cut looks in, and text whose
// ranges take unequal work (hostile text between clean lines). The common
// producers' text is never decoded twice: their lines are whole groups,
// and one line is cut at nominal starts that are whole groups too.
TEST_F(ranges, DecodeEveryLayoutAsTheReference) {
  std::mt19937 rng(76);
  for (const text_layout& l : TEXT_LAYOUTS) {
    SCOPED_TRACE(l.name);
    const std::size_t before = ranges_redecoded();
    expect_decoded_as_reference(laid_out(short_text(), l, rng));
    if (!l.hostile) {
      EXPECT_EQ(ranges_redecoded(), before);
    }
  }
  for (const std::size_t width :
       {std::size_t{1}, std::size_t{75}, std::size_t{4095}, std::size_t{4097}, RANGE + 3}) {
    SCOPED_TRACE("lines of " + std::to_string(width));
    expect_decoded_as_reference(rewrapped(short_text(), width, "\n"));
  }
  SCOPED_TRACE("unequal work");
  const std::string t = short_text().substr(0, RANGE) + hostile_text<std::string>(rng, 2 * RANGE) +
                        short_text().substr(RANGE);
  expect_decoded_as_reference(t);
}

// A pad, a junk line or an odd line in the middle: the ranges after it are
// decoded again from the true state, and the output is the reference's.
TEST_F(ranges, DecodeAPadOrJunkInTheMiddleAsTheReference) {
  const std::string head = text().substr(0, RANGE + 7 * LINE_SIZE);
  const std::string tail = text().substr(head.size(), 2 * RANGE);
  for (const char* middle :
       {"Zg==\n", "Zg=\n", "Zm9\n", "junk line!\n", "\n\r\n", "#\n", "Zm9vYg\n"}) {
    SCOPED_TRACE(middle);
    const std::size_t before = ranges_redecoded();
    expect_decoded_as_reference(head + middle + tail);
    const std::string m = middle;
    std::size_t symbols = 0;
    for (const char c : m) symbols += !b64_is_line_break(static_cast<std::uint8_t>(c));
    if (symbols % 4 != 0) {
      EXPECT_GT(ranges_redecoded(), before);
    }
  }
}

// A range boundary at every place relative to a line end: a first line of
// every length up to a line shifts each later line feed past the nominal
// start of the second range one byte at a time.
TEST_F(ranges, DecodeEveryBoundaryInALine) {
  const std::string body = text().substr(0, RANGE + 5 * LINE_SIZE);
  for (std::size_t first = 0; first <= LINE_SIZE; ++first) {
    SCOPED_TRACE("first line of " + std::to_string(first));
    expect_decoded_as_reference(std::string(first, 'Q') + "\n" + body);
  }
}

// Standard input a regular file at an offset: the ranges start there, and
// the offset is left after the bytes converted.
TEST_F(ranges, StandardInputFromItsOffset) {
  write_file(in, data());
  for (const std::size_t threads : THREAD_COUNTS) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(in.c_str(), O_RDONLY);
      if (fd < 0 || dup2(fd, 0) != 0 || lseek(0, 1001, SEEK_SET) != 1001) _exit(2);
      ranges_force_threads(threads);
      if (encode_file("/dev/stdin", out.c_str()).failure != b64_failure::none) _exit(3);
      _exit(lseek(0, 0, SEEK_CUR) == static_cast<off_t>(data().size()) ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(read_file(out) == reference_encode(data().substr(1001)));
  }
}

// ---- In a child of the case's own -----------------------------------------

namespace {

// Runs `convert(in, out)` on `threads` threads in a child of the case's
// own whose standard output is `child_out` (-1: as it is), after
// `prepare()`, while the parent runs `meanwhile(pid)`.
template <class Prepare, class Meanwhile>
child_end run_in_child(std::size_t threads, convert_fn convert, const char* in, const char* out,
                       int child_out, Prepare prepare, Meanwhile meanwhile) {
  return run_conversion_in_child(
      convert, in, out, -1, child_out,
      [&] {
        prepare();
        ranges_force_threads(threads);
      },
      meanwhile);
}

void limit_output(rlim_t bytes) {
  const rlimit limit{bytes, bytes};
  signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &limit);
}

bool is_prefix(const std::string& got, const std::string& whole) {
  return got.size() <= whole.size() && whole.compare(0, got.size(), got) == 0;
}

}  // namespace

// A read that fails in any range, at a block's start, inside one, or past
// a range's end: the ranges before are written, then what the failing
// range read (its whole groups), and the failure is the read's. Within the
// first block nothing is written, as in the plain loop.
TEST_F(ranges, ReadFailingInAnyRange) {
  const struct {
    const char* name;
    convert_fn convert;
    const std::string& whole;
  } ways[] = {{"encode", encode_file, data()}, {"decode", decode_file, text()}};
  for (const auto& w : ways) {
    for (const std::size_t sent : {std::size_t{1000}, BLOCK + 1, RANGE - 1, RANGE, RANGE + 2,
                                   3 * RANGE + BLOCK + 2, 6 * RANGE - 1}) {
      for (const std::size_t threads : THREAD_COUNTS) {
        SCOPED_TRACE(std::string(w.name) + ", " + std::to_string(sent) + " bytes readable, " +
                     std::to_string(threads) + " threads");
        int from[2];
        ASSERT_EQ(pipe2(from, O_CLOEXEC), 0);
        const std::string readable = w.whole.substr(0, sent);
        std::string got;
        const child_end e = run_in_child(
            threads, w.convert, "/dev/stdin", "/dev/stdout", from[1],
            [&] { input_failing_after(readable); }, [&](pid_t) { got = drain(from[0]); });
        ASSERT_TRUE(e.reported);
        EXPECT_EQ(e.result.failure, b64_failure::read_input);
        EXPECT_EQ(e.result.error, EIO);
        const std::string want = sent < BLOCK ? ""
                                 : w.convert == encode_file
                                     ? reference_encode(readable.substr(0, sent / 3 * 3))
                                     : decoded_whole_groups(readable);
        EXPECT_TRUE(got == want) << got.size() << " bytes written, " << want.size() << " wanted";
        EXPECT_TRUE(is_prefix(got, w.convert == encode_file ? text() : data()));
      }
    }
  }
}

// A write that fails in any range (the file size limit, SIGXFSZ ignored):
// the run stops with the write's failure, the output a true prefix up to
// the limit.
TEST_F(ranges, WriteFailingInAnyRange) {
  const std::size_t range_text = b64_encoded_size(RANGE);
  for (const bool decoding : {false, true}) {
    const std::string& input = decoding ? text() : data();
    const std::string& whole = decoding ? data() : text();
    write_file(in, input);
    for (const std::size_t limit :
         {std::size_t{1}, range_text - 1, range_text, range_text + 1, 4 * range_text + 333}) {
      for (const std::size_t threads : THREAD_COUNTS) {
        SCOPED_TRACE(std::string(decoding ? "decode" : "encode") + ", limit " +
                     std::to_string(limit) + ", " + std::to_string(threads) + " threads");
        unlink(out.c_str());
        const child_end e = run_in_child(
            threads, decoding ? decode_file : encode_file, in.c_str(), out.c_str(), -1,
            [&] { limit_output(limit); }, [](pid_t) {});
        ASSERT_TRUE(e.reported);
        EXPECT_EQ(e.result.failure, b64_failure::write_output);
        EXPECT_EQ(e.result.error, EFBIG);
        const std::string got = read_file(out);
        EXPECT_EQ(got.size(), limit);
        EXPECT_TRUE(is_prefix(got, whole));
      }
    }
  }
}

// Both at once: a write fails on a range before the one whose read fails,
// so the write's failure is the one reported, whichever thread met its own
// first.
TEST_F(ranges, WriteFailureBeforeAReadFailureWins) {
  for (const std::size_t threads : THREAD_COUNTS) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const std::string readable = data().substr(0, 5 * RANGE + 10);
    const child_end e = run_in_child(
        threads, encode_file, "/dev/stdin", out.c_str(), -1,
        [&] {
          input_failing_after(readable);
          limit_output(2 * b64_encoded_size(RANGE) + 10);
        },
        [](pid_t) {});
    ASSERT_TRUE(e.reported);
    EXPECT_EQ(e.result.failure, b64_failure::write_output);
    EXPECT_EQ(e.result.error, EFBIG);
    EXPECT_TRUE(read_file(out) == text().substr(0, 2 * b64_encoded_size(RANGE) + 10));
  }
}

TEST_F(ranges, FullDiskStopsTheRun) {
  write_file(in, data());
  for (const std::size_t threads : THREAD_COUNTS) {
    ranges_force_threads(threads);
    const b64_result r = encode_file(in.c_str(), "/dev/full");
    EXPECT_EQ(r.failure, b64_failure::write_output);
    EXPECT_EQ(r.error, ENOSPC);
  }
}

// A small tmpfs that fills midway: ENOSPC, and what it holds is a true
// prefix.
TEST_F(ranges, NoSpaceLeftOnASmallTmpfs) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  temp_dir fs;
  if (mount("b64-test", fs.path.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  const std::string small = fs / "out";
  write_file(in, data());
  for (const std::size_t threads : THREAD_COUNTS) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    unlink(small.c_str());
    ranges_force_threads(threads);
    const b64_result r = encode_file(in.c_str(), small.c_str());
    EXPECT_EQ(r.failure, b64_failure::write_output);
    EXPECT_EQ(r.error, ENOSPC);
    const std::string got = read_file(small);
    EXPECT_GT(got.size(), 0u);
    EXPECT_TRUE(is_prefix(got, text()));
  }
  umount(fs.path.c_str());
}

// /dev/stdout as the shell redirects it: emptied (>), appended to (>>),
// and written from its offset over a longer old content (1<>).
TEST_F(ranges, StandardOutputAsRedirected) {
  write_file(in, data());
  const std::string old(text().size() + 1000, '#');
  const struct {
    const char* name;
    int flags;
    std::string want;
  } cases[] = {{">", O_WRONLY | O_TRUNC, text()},
               {">>", O_WRONLY | O_APPEND, old + text()},
               {"1<>", O_RDWR, text() + old.substr(text().size())}};
  for (const auto& c : cases) {
    for (const std::size_t threads : THREAD_COUNTS) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
      write_file(out, old);
      const int fd = open(out.c_str(), c.flags | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      const child_end e = run_in_child(
          threads, encode_file, in.c_str(), "/dev/stdout", fd, [] {}, [](pid_t) {});
      ASSERT_TRUE(e.reported);
      EXPECT_EQ(e.result.failure, b64_failure::none);
      EXPECT_TRUE(read_file(out) == c.want);
    }
  }
}

// Through /dev/stdout into a pipe and into a socket, read slower than
// written: every range in order.
TEST_F(ranges, WriteInOrderToPipesAndSockets) {
  write_file(in, data());
  for (const bool socket : {false, true}) {
    for (const std::size_t threads : THREAD_COUNTS) {
      SCOPED_TRACE(std::string(socket ? "socket, " : "pipe, ") + std::to_string(threads) +
                   " threads");
      int p[2];
      ASSERT_EQ(
          socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p) : pipe2(p, O_CLOEXEC), 0);
      std::string got;
      const child_end e = run_in_child(
          threads, encode_file, in.c_str(), "/dev/stdout", p[1], [&] { close(p[0]); },
          [&](pid_t) { got = drain(p[0]); });
      ASSERT_TRUE(e.reported);
      EXPECT_EQ(e.result.failure, b64_failure::none);
      EXPECT_TRUE(got == text());
    }
  }
}

// Killed at any moment (SIGKILL, SIGTERM, SIGINT): what the output holds is
// a true prefix of the whole output, whichever ranges were read.
TEST_F(ranges, KilledMidwayLeavesATruePrefix) {
  std::mt19937 rng(9);
  const std::string big = random_bytes(rng, 40 * RANGE + 11);
  const std::string whole = reference_encode(big);
  write_file(in, big);
  int at = 0;
  for (const int sig : {SIGKILL, SIGTERM, SIGINT}) {
    for (const std::size_t threads : {std::size_t{2}, std::size_t{3}, std::size_t{4}}) {
      for (const bool decoding : {false, true}) {
        SCOPED_TRACE(std::string(strsignal(sig)) + ", " + std::to_string(threads) + " threads" +
                     (decoding ? ", decode" : ", encode"));
        if (decoding) write_file(in, whole);
        write_file(out, "");
        const child_end e = run_in_child(
            threads, decoding ? decode_file : encode_file, in.c_str(), out.c_str(), -1, [] {},
            [&](pid_t pid) {
              usleep(static_cast<useconds_t>(1000 * (++at % 7)));
              kill(pid, sig);
            });
        const std::string got = read_file(out);
        EXPECT_TRUE(is_prefix(got, decoding ? big : whole)) << got.size() << " bytes";
        if (!e.reported) {
          EXPECT_EQ(e.signal, sig);
        }
        if (decoding) write_file(in, big);
      }
    }
  }
}

// The output emptied by another process midway (as a log is rotated): the
// run goes on at its own offset, so the file holds zeros up to where the
// next write went and the right bytes from there on.
TEST_F(ranges, OutputEmptiedMidway) {
  std::mt19937 rng(11);
  const std::string big = random_bytes(rng, 40 * RANGE + 11);
  const std::string whole = reference_encode(big);
  write_file(in, big);
  for (const std::size_t threads : {std::size_t{2}, std::size_t{4}}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    unlink(out.c_str());
    write_file(out, "");
    const child_end e = run_in_child(
        threads, encode_file, in.c_str(), out.c_str(), -1, [] {},
        [&](pid_t) {
          struct stat st {};
          while (stat(out.c_str(), &st) == 0 && st.st_size < 3 * static_cast<off_t>(RANGE)) {
          }
          ASSERT_EQ(truncate(out.c_str(), 0), 0);
        });
    ASSERT_TRUE(e.reported);
    EXPECT_EQ(e.result.failure, b64_failure::none);
    const std::string got = read_file(out);
    if (got.empty()) continue;  // the run had ended before the file was emptied
    ASSERT_EQ(got.size(), whole.size());
    std::size_t zeros = 0;
    while (zeros < got.size() && got[zeros] == '\0') ++zeros;
    EXPECT_TRUE(got.compare(zeros, std::string::npos, whole, zeros) == 0) << zeros << " zeros";
  }
}
