// The file functions with their writer thread forced on (output.h's test
// switch), whatever the size and however many processors this machine
// gives: the output in order through files, pipes and sockets, and the
// failures that meet across the two threads; the failures midway also with
// the thread forced off. Cases that stream or fail
// midway run the file functions in a child forked for the case, so that a
// signal or a resource limit ends that child alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "file/file.h"
#include "file/output.h"
#include "support/layouts.h"
#include "support/random_data.h"
#include "support/reference_codec.h"
#include "tests/file/in_child.h"
#include "tests/harness/files.h"

namespace {

constexpr std::size_t BLOCK = B64_FILE_BLOCK;
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

struct threaded : testing::Test {
  temp_dir dir;
  const std::string in = dir / "in";
  const std::string out = dir / "out";
  void SetUp() override { output_writer_thread(writer_thread::always); }
  void TearDown() override { output_writer_thread(writer_thread::as_decided); }
};

// 0, 1, a block and one either side, and many blocks: the ring's slots
// taken over and over.
const std::size_t SIZES[] = {0,
                             1,
                             2,
                             53,
                             54,
                             BLOCK - 1,
                             BLOCK,
                             BLOCK + 1,
                             3 * BLOCK + 5,
                             RING_SLOTS* BLOCK,
                             5 * RING_SLOTS* BLOCK + 77};

}  // namespace

TEST_F(threaded, ConvertsEverySizeAsTheReference) {
  std::mt19937 rng(19);
  for (std::size_t n : SIZES) {
    SCOPED_TRACE(std::to_string(n) + " bytes");
    const std::string data = random_bytes(rng, n);
    write_file(in, data);
    ASSERT_EQ(encode_file(in.c_str(), out.c_str()).failure, b64_failure::none);
    const std::string text = read_file(out);
    ASSERT_TRUE(text == reference_encode(data));
    write_file(in, text);
    ASSERT_EQ(decode_file(in.c_str(), out.c_str()).failure, b64_failure::none);
    ASSERT_TRUE(read_file(out) == data);
  }
}

// Decoded blocks end after their last line feed: texts of every layout,
// lines longer than the part of a line carried over, a text cut anywhere,
// and garbage, all as the reference decodes them.
TEST_F(threaded, DecodesEveryLayoutAsTheReference) {
  std::mt19937 rng(76);
  const std::string own = reference_encode(random_bytes(rng, 7 * BLOCK + 11));
  const struct {
    std::size_t width;
    const char* eol;
  } layouts[] = {
      {72, "\n"},          {76, "\n"},    {64, "\r\n"},         {0, ""}, {1, "\n"}, {5000, "\n"},
      {BLOCK - 3, "\r\n"}, {BLOCK, "\n"}, {2 * BLOCK + 1, "\n"}};
  for (const auto& l : layouts) {
    const std::string text = rewrapped(own, l.width, l.eol);
    for (const std::size_t cut : {text.size(), text.size() - 1, BLOCK + 1, BLOCK - 1}) {
      SCOPED_TRACE("lines of " + std::to_string(l.width) + ", cut at " + std::to_string(cut));
      const std::string t = text.substr(0, cut);
      write_file(in, t);
      ASSERT_EQ(decode_file(in.c_str(), out.c_str()).failure, b64_failure::none);
      ASSERT_TRUE(read_file(out) == reference_decode(t));
    }
  }
  const std::string garbage = random_garbage_text(rng, 4 * BLOCK + 3);
  write_file(in, garbage);
  ASSERT_EQ(decode_file(in.c_str(), out.c_str()).failure, b64_failure::none);
  EXPECT_TRUE(read_file(out) == reference_decode(garbage));
  const std::string hostile = hostile_text<std::string>(rng, 4 * BLOCK + 3);
  write_file(in, hostile);
  ASSERT_EQ(decode_file(in.c_str(), out.c_str()).failure, b64_failure::none);
  EXPECT_TRUE(read_file(out) == reference_decode(hostile));
}

TEST_F(threaded, FullDiskStopsTheRun) {
  std::mt19937 rng(28);
  write_file(in, random_bytes(rng, 3 * BLOCK));
  const b64_result r = encode_file(in.c_str(), "/dev/full");
  EXPECT_EQ(r.failure, b64_failure::write_output);
  EXPECT_EQ(r.error, ENOSPC);
}

// ---- In a child of the case's own -----------------------------------------

namespace {

// Runs `convert(in, out)` with the writer thread forced on (or as `writer`
// says) in a child of the case's own whose standard input and output are
// `child_in` and `child_out` (-1: left as they are), after `prepare()`,
// while the parent runs `meanwhile(pid)`.
template <class Prepare, class Meanwhile>
child_end run_in_child(convert_fn convert, const char* in, const char* out, int child_in,
                       int child_out, Prepare prepare, Meanwhile meanwhile,
                       writer_thread writer = writer_thread::always) {
  return run_conversion_in_child(
      convert, in, out, child_in, child_out,
      [&] {
        prepare();
        output_writer_thread(writer);
      },
      meanwhile);
}

// How a child ends whose write failed: with the write's signal ignored, it
// reports write_output and `error`; else that `signal` ended it.
void expect_failed_write(const child_end& e, bool signal_ignored, int error, int signal) {
  if (signal_ignored) {
    ASSERT_TRUE(e.reported);
    EXPECT_EQ(e.result.failure, b64_failure::write_output);
    EXPECT_EQ(e.result.error, error);
  } else {
    EXPECT_FALSE(e.reported);
    EXPECT_EQ(e.signal, signal);
  }
}

// Feeds `bytes` to `to` while reading `from` until it ends (and closes
// both), so that neither side waits on the other; `to` is closed once fed
// when `close_when_fed`, else only at the end, so that a reader of it
// waits for more.
std::string feed_and_drain(int to, const std::string& bytes, int from, bool close_when_fed) {
  std::string got;
  std::size_t fed = 0;
  fcntl(to, F_SETFL, O_NONBLOCK);
  for (;;) {
    pollfd p[2] = {{from, POLLIN, 0}, {fed < bytes.size() ? to : -1, POLLOUT, 0}};
    if (poll(p, 2, -1) < 0) continue;
    if (p[1].revents != 0) {
      const ssize_t n =
          write(to, bytes.data() + fed, std::min<std::size_t>(65536, bytes.size() - fed));
      if (n > 0) fed += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) fed = bytes.size();  // the reader left
      if (fed == bytes.size() && close_when_fed) to = (close(to), -1);
    }
    if (p[0].revents != 0) {
      char buf[65536];
      const ssize_t n = read(from, buf, sizeof buf);
      if (n == 0) break;
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
  }
  close(from);
  if (to >= 0) close(to);
  return got;
}

void feed(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0) << std::strerror(errno);
    done += static_cast<std::size_t>(n);
  }
}

const std::string& data() {
  static const std::string d = [] {
    std::mt19937 rng(1919);
    return random_bytes(rng, 6 * RING_SLOTS * BLOCK + 5);
  }();
  return d;
}
const std::string& text() {
  static const std::string t = reference_encode(data());
  return t;
}

}  // namespace

// Through /dev/stdout into a pipe and into a socket, with the reader slower
// than the writer: every byte in order.
TEST_F(threaded, WritesInOrderToPipesAndSockets) {
  write_file(in, data());
  for (const bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "socket" : "pipe");
    int p[2];
    ASSERT_EQ(socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p) : pipe2(p, O_CLOEXEC),
              0);
    const int reader = p[0], writer = p[1];
    std::string got;
    const child_end e = run_in_child(
        encode_file, in.c_str(), "/dev/stdout", -1, writer, [] {},
        [&](pid_t) { got = drain(reader); });
    ASSERT_TRUE(e.reported);
    EXPECT_EQ(e.result.failure, b64_failure::none);
    EXPECT_TRUE(got == text());
  }
}

// From /dev/stdin, a pipe fed in pieces that are no multiple of anything,
// to /dev/stdout.
TEST_F(threaded, ReadsInOrderFromAPipe) {
  int to[2], from[2];
  ASSERT_EQ(pipe2(to, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(from, O_CLOEXEC), 0);
  std::string got;
  const child_end e = run_in_child(
      decode_file, "/dev/stdin", "/dev/stdout", to[0], from[1], [] {},
      [&](pid_t) { got = feed_and_drain(to[1], text(), from[0], true); });
  ASSERT_TRUE(e.reported);
  EXPECT_EQ(e.result.failure, b64_failure::none);
  EXPECT_TRUE(got == data());
}

// A read that fails midway: everything read before it is converted (a
// text's whole groups) and written, in order, and the failure is the
// read's.
TEST_F(threaded, ReadFailingMidwayWritesWhatCameBefore) {
  const struct {
    const char* name;
    convert_fn convert;
    std::string input;
    std::size_t sent;
  } cases[] = {
      {"encode", encode_file, data(), 5 * BLOCK},
      {"decode", decode_file, text(), 5 * BLOCK},
      {"decode, a block and a bit", decode_file, text(), BLOCK + 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int from[2];
    ASSERT_EQ(pipe2(from, O_CLOEXEC), 0);
    std::string got;
    const std::string sent = c.input.substr(0, c.sent);
    const child_end e = run_in_child(
        c.convert, "/dev/stdin", "/dev/stdout", -1, from[1], [&] { input_failing_after(sent); },
        [&](pid_t) { got = drain(from[0]); });
    ASSERT_TRUE(e.reported);
    EXPECT_EQ(e.result.failure, b64_failure::read_input);
    EXPECT_EQ(e.result.error, EIO);
    const std::string prefix = c.input.substr(0, c.sent);
    const std::string whole = c.convert == encode_file ? text() : data();
    EXPECT_TRUE(got == whole.substr(0, got.size())) << "not a prefix of the whole output";
    EXPECT_TRUE(
        got == (c.convert == encode_file ? reference_encode(prefix) : decoded_whole_groups(prefix)))
        << got.size() << " bytes written";
  }
}

// ---- A read failing at any read, from a file, a pipe, a FIFO --------------

namespace {

// The binary is linked with `read` wrapped: once armed in a child, every
// read takes at most `piece` bytes and read number `fail_at` fails with
// EIO. What the reads gave before it is counted where the parent sees it.
struct read_plan {
  bool armed = false;
  std::size_t piece = 0;
  int fail_at = 0;
  int reads = 0;
};
read_plan plan;
std::size_t* delivered = nullptr;  // shared with the child

}  // namespace

// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" ssize_t __real_read(int fd, void* buf, std::size_t size);
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" ssize_t __wrap_read(int fd, void* buf, std::size_t size) {
  if (!plan.armed) return __real_read(fd, buf, size);
  if (++plan.reads == plan.fail_at) {
    errno = EIO;
    return -1;
  }
  const ssize_t n = __real_read(fd, buf, std::min(size, plan.piece));
  if (n > 0) *delivered += static_cast<std::size_t>(n);
  return n;
}

namespace {

enum class source { file, pipe, fifo };

struct midway_case {
  const char* name;
  convert_fn convert;
  source from;
  writer_thread writer;
  friend void PrintTo(const midway_case& c, std::ostream* os) { *os << c.name; }
};

class ReadFailing : public testing::TestWithParam<midway_case> {
 protected:
  temp_dir dir;
};

}  // namespace

// Whichever read fails, and wherever in a block the bytes read so far end
// (0, 1, 2 or 3 bytes past a multiple of 3, and of 4), the output is a true
// prefix of the whole input's output: its whole groups, never a last group
// padded as though the input had ended. A failure within the first block
// leaves an existing output as it was.
TEST_P(ReadFailing, AtEveryReadLeavesATruePrefix) {
  const midway_case& c = GetParam();
  const bool encoding = c.convert == encode_file;
  const std::string input = (encoding ? data() : text()).substr(0, 3 * BLOCK + 5);
  const std::string whole = encoding ? reference_encode(input) : reference_decode(input);
  const std::string in = dir / "in", out = dir / "out", old = "old content";
  write_file(in, input);
  if (c.from == source::fifo) {
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  }
  const std::string in_path = c.from == source::file   ? in
                              : c.from == source::fifo ? dir / "fifo"
                                                       : "/dev/stdin";
  auto* shared = static_cast<std::size_t*>(mmap(
      nullptr, sizeof(std::size_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(shared, MAP_FAILED);
  delivered = shared;
  for (const std::size_t piece : {BLOCK / 4, BLOCK / 4 + 1, BLOCK / 4 + 2, BLOCK / 4 + 3}) {
    for (int fail_at = 1;; ++fail_at) {
      SCOPED_TRACE("reads of " + std::to_string(piece) + ", read " + std::to_string(fail_at) +
                   " failing");
      write_file(out, old);
      *shared = 0;
      int p[2] = {-1, -1};
      if (c.from == source::pipe) {
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
      }
      const pid_t feeder = c.from == source::file   ? -1
                           : c.from == source::fifo ? start_feeder(input, in_path.c_str(), -1)
                                                    : start_feeder(input, nullptr, p[1]);
      if (p[1] >= 0) close(p[1]);
      const child_end e = run_in_child(
          c.convert, in_path.c_str(), out.c_str(), p[0], -1,
          [&] {
            plan = {true, piece, fail_at, 0};
          },
          [](pid_t) {}, c.writer);
      if (feeder > 0) {
        kill(feeder, SIGKILL);
        waitpid(feeder, nullptr, 0);
      }
      ASSERT_TRUE(e.reported);
      const std::string got = read_file(out);
      if (e.result.failure == b64_failure::none) {  // no read was left to fail
        ASSERT_GT(fail_at, 2);
        EXPECT_TRUE(got == whole);
        break;
      }
      ASSERT_EQ(e.result.failure, b64_failure::read_input);
      EXPECT_EQ(e.result.error, EIO);
      const std::size_t before = *shared;
      if (before < BLOCK) {
        EXPECT_EQ(got, old) << "emptied before a block was read";
        continue;
      }
      ASSERT_TRUE(got == whole.substr(0, got.size()))
          << "not a prefix of the whole output: " << got.size() << " bytes after " << before
          << " read";
      const std::string read_part = input.substr(0, before);
      EXPECT_TRUE(got == (encoding ? reference_encode(read_part.substr(0, before - before % 3))
                                   : decoded_whole_groups(read_part)))
          << got.size() << " bytes written after " << before << " read";
    }
  }
  munmap(shared, sizeof(std::size_t));
}

const midway_case MIDWAY_CASES[] = {
    {"EncodeFileThreaded", encode_file, source::file, writer_thread::always},
    {"EncodeFileOneThread", encode_file, source::file, writer_thread::never},
    {"EncodePipeThreaded", encode_file, source::pipe, writer_thread::always},
    {"EncodePipeOneThread", encode_file, source::pipe, writer_thread::never},
    {"EncodeFifoThreaded", encode_file, source::fifo, writer_thread::always},
    {"EncodeFifoOneThread", encode_file, source::fifo, writer_thread::never},
    {"DecodeFileThreaded", decode_file, source::file, writer_thread::always},
    {"DecodeFileOneThread", decode_file, source::file, writer_thread::never},
    {"DecodePipeThreaded", decode_file, source::pipe, writer_thread::always},
    {"DecodePipeOneThread", decode_file, source::pipe, writer_thread::never},
    {"DecodeFifoThreaded", decode_file, source::fifo, writer_thread::always},
    {"DecodeFifoOneThread", decode_file, source::fifo, writer_thread::never},
};

INSTANTIATE_TEST_SUITE_P(Table, ReadFailing, testing::ValuesIn(MIDWAY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// Waits until the pipe whose reading end is `fd` is full, so that its
// writer is blocked in a write, at most about 30 s; false if it did not
// fill.
bool pipe_fills(int fd) {
  const int capacity = fcntl(fd, F_GETPIPE_SZ);
  for (int waited = 0; capacity > 0 && waited < 3000; ++waited) {
    int held = 0;
    if (ioctl(fd, FIONREAD, &held) == 0 && held >= capacity) return true;
    usleep(10000);
  }
  return false;
}

}  // namespace

// A terminal whose other end closes midway fails as a read does there
// (EIO), wherever the hang-up finds the reader: waiting in read() (one
// thread), in poll() beside the writer thread's news (threaded), where the
// read after the hang-up returns 0 as at an end, or in a write to an output
// that nobody drains meanwhile, after which the read returns 0 too. What is
// left is a true prefix of the whole output, the whole groups of what came,
// never a last group padded as though the input had ended. The bytes sent
// are no multiple of 3 (of 4 symbols when decoding), or with the output
// stalled, a first block, whose output overfills the pipe.
TEST(TerminalClosing, MidwayLeavesATruePrefix) {
  const struct {
    const char* name;
    convert_fn convert;
    writer_thread writer;
    bool output_stalled;  // the output a pipe not drained until after the hang-up
  } cases[] = {{"encode, threaded", encode_file, writer_thread::always, false},
               {"encode, one thread", encode_file, writer_thread::never, false},
               {"decode, threaded", decode_file, writer_thread::always, false},
               {"decode, one thread", decode_file, writer_thread::never, false},
               {"encode, threaded, output stalled", encode_file, writer_thread::always, true},
               {"encode, one thread, output stalled", encode_file, writer_thread::never, true},
               {"decode, threaded, output stalled", decode_file, writer_thread::always, true},
               {"decode, one thread, output stalled", decode_file, writer_thread::never, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool encoding = c.convert == encode_file;
    const std::string& whole_input = encoding ? data() : text();
    const std::string& whole_output = encoding ? text() : data();
    const std::string sent = whole_input.substr(0, c.output_stalled ? BLOCK : 2 * BLOCK + 1);
    temp_dir dir;
    const std::string file = dir / "out";
    int p[2] = {-1, -1};
    if (c.output_stalled) {
      ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    }
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int term = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(term, 0);
    termios t;
    ASSERT_EQ(tcgetattr(term, &t), 0);
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(term, TCSANOW, &t), 0);
    std::string got;
    const child_end e = run_in_child(
        c.convert, "/dev/stdin", c.output_stalled ? "/dev/stdout" : file.c_str(), term, p[1], [] {},
        [&](pid_t) {
          feed(master, sent);
          if (c.output_stalled) {
            EXPECT_TRUE(pipe_fills(p[0])) << "the output never filled its pipe";
          } else {
            usleep(300000);  // read, so that the close comes while the next read waits
          }
          close(master);
          if (c.output_stalled) got = drain(p[0]);
        },
        c.writer);
    ASSERT_TRUE(e.reported);
    EXPECT_EQ(e.result.failure, b64_failure::read_input);
    EXPECT_EQ(e.result.error, EIO);
    if (!c.output_stalled) got = read_file(file);
    EXPECT_TRUE(got == whole_output.substr(0, got.size())) << "not a prefix: " << got.size();
    EXPECT_TRUE(got == (encoding ? reference_encode(sent.substr(0, sent.size() - sent.size() % 3))
                                 : decoded_whole_groups(sent)))
        << got.size() << " bytes";
  }
}

// ---- A write failing while the input pauses --------------------------------

namespace {

// A bound against a hang, far above what a healthy run of these takes, even
// under sanitizers or an emulator; not a timing of speed.
constexpr int HANG_BOUND_SECONDS = 30;

// Waits for `pid` to end, at most HANG_BOUND_SECONDS, and leaves it to be
// reaped; kills it if it has not ended by then. True if it ended itself.
bool ends_within_bound(pid_t pid) {
  for (int waited = 0; waited < HANG_BOUND_SECONDS * 100; ++waited) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
      return true;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  return false;
}

// A file size limit on the output, so that a write fails midway.
void limit_output(bool ignore_signal);

}  // namespace

// A write that fails while the producer of a pipe pauses (and never goes
// on) ends the run at once with the write's failure, threaded or not:
// ENOSPC, EFBIG past a file size limit, EPIPE from a reader that left. What
// was written is a true prefix.
TEST(PausedProducer, FailedWriteEndsTheRun) {
  const struct {
    const char* name;
    convert_fn convert;
    const char* out;  // null: a file of the case's, limited in size; "": a pipe whose reader left
    int error;
  } cases[] = {
      {"full disk, encode", encode_file, "/dev/full", ENOSPC},
      {"full disk, decode", decode_file, "/dev/full", ENOSPC},
      {"size limit, encode", encode_file, nullptr, EFBIG},
      {"size limit, decode", decode_file, nullptr, EFBIG},
      {"reader gone, encode", encode_file, "", EPIPE},
  };
  for (const auto& c : cases) {
    for (const writer_thread writer : {writer_thread::always, writer_thread::never}) {
      SCOPED_TRACE(std::string(c.name) + (writer == writer_thread::always ? ", threaded" : ""));
      const bool encoding = c.convert == encode_file;
      // More than the output that the limit lets through, then a pause.
      const std::string sent =
          encoding ? data().substr(0, 3 * BLOCK + 1000) : text().substr(0, 5 * BLOCK + 1000);
      temp_dir dir;
      const std::string file = dir / "out";
      int to[2], gone[2] = {-1, -1};
      ASSERT_EQ(pipe2(to, O_CLOEXEC), 0);
      const bool to_pipe = c.out != nullptr && c.out[0] == '\0';
      if (to_pipe) {
        ASSERT_EQ(pipe2(gone, O_CLOEXEC), 0);
        close(gone[0]);
      }
      const char* out = c.out == nullptr ? file.c_str() : to_pipe ? "/dev/stdout" : c.out;
      const pid_t producer = start_feeder(sent, nullptr, to[1], true);
      close(to[1]);
      bool ended = false;
      const child_end e = run_in_child(
          c.convert, "/dev/stdin", out, to[0], gone[1],
          [&] {
            if (c.out == nullptr) limit_output(true);
            if (to_pipe) signal(SIGPIPE, SIG_IGN);
          },
          [&](pid_t pid) { ended = ends_within_bound(pid); }, writer);
      kill(producer, SIGKILL);
      waitpid(producer, nullptr, 0);
      EXPECT_TRUE(ended) << "still running " << HANG_BOUND_SECONDS << " s after the input paused";
      ASSERT_TRUE(e.reported);
      EXPECT_EQ(e.result.failure, b64_failure::write_output);
      EXPECT_EQ(e.result.error, c.error);
      if (c.out == nullptr) {
        const std::string got = read_file(file);
        const std::string whole = encoding ? text() : data();
        EXPECT_EQ(got.size(), 300000u);
        EXPECT_TRUE(got == whole.substr(0, got.size())) << "not a prefix of the whole output";
      }
    }
  }
}

namespace {

// A file size limit on the output, so that a write fails midway: with
// SIGXFSZ ignored the write fails with EFBIG, else the signal ends the run.
void limit_output(bool ignore_signal) {
  const rlimit limit{300000, 300000};
  if (ignore_signal) signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &limit);
}

}  // namespace

// A write that fails midway stops the run with that failure; the output is
// a true prefix of the whole, up to the limit.
TEST_F(threaded, WriteFailingMidwayStopsTheRun) {
  for (const bool ignored : {true, false}) {
    SCOPED_TRACE(ignored ? "SIGXFSZ ignored" : "SIGXFSZ as it comes");
    write_file(in, data());
    const child_end e = run_in_child(
        encode_file, in.c_str(), out.c_str(), -1, -1, [&] { limit_output(ignored); }, [](pid_t) {});
    expect_failed_write(e, ignored, EFBIG, SIGXFSZ);
    const std::string got = read_file(out);
    EXPECT_EQ(got.size(), 300000u);
    EXPECT_TRUE(got == text().substr(0, got.size()));
  }
}

// Both at once: the write fails on bytes read before the read failed, so
// the write's failure is the one reported, whichever thread met its own
// first.
TEST_F(threaded, WriteFailureBeforeAReadFailureWins) {
  const std::string sent = data().substr(0, 5 * BLOCK);
  const child_end e = run_in_child(
      encode_file, "/dev/stdin", out.c_str(), -1, -1,
      [&] {
        input_failing_after(sent);
        limit_output(true);
      },
      [](pid_t) {});
  expect_failed_write(e, true, EFBIG, 0);
  EXPECT_TRUE(read_file(out) == text().substr(0, 300000));
}

// A reader that goes away midway: SIGPIPE, sent to the writer thread, ends
// the process as it would end one thread; ignored, the write fails with
// EPIPE. What was read is a true prefix.
TEST_F(threaded, ReaderThatGoesAwayMidway) {
  write_file(in, data());
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE as it comes");
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    std::string got;
    const child_end e = run_in_child(
        encode_file, in.c_str(), "/dev/stdout", -1, p[1],
        [&] { signal(SIGPIPE, ignored ? SIG_IGN : SIG_DFL); },
        [&](pid_t) { got = drain(p[0], 3 * BLOCK); });
    expect_failed_write(e, ignored, EPIPE, SIGPIPE);
    EXPECT_EQ(got.size(), 3 * BLOCK);
    EXPECT_TRUE(got == text().substr(0, got.size()));
  }
}

namespace {

void count_signal(int) {}

}  // namespace

// Signals while the writer waits for the converting thread, which waits for
// a slow input: stopped and continued, one the process ignores, one it
// handles (its read is interrupted and asked again) change nothing; one
// that ends the process ends it, leaving a true prefix.
TEST_F(threaded, SignalsWhileTheWriterWaits) {
  for (const bool terminate : {false, true}) {
    SCOPED_TRACE(terminate ? "then SIGTERM" : "and no end");
    int to[2], from[2];
    ASSERT_EQ(pipe2(to, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(from, O_CLOEXEC), 0);
    std::string got;
    const child_end e = run_in_child(
        encode_file, "/dev/stdin", "/dev/stdout", to[0], from[1],
        [] {
          struct sigaction sa {};
          sa.sa_handler = count_signal;  // no SA_RESTART: reads are interrupted
          sigaction(SIGUSR1, &sa, nullptr);
        },
        [&](pid_t pid) {
          // Two blocks, so the writer runs and then waits for the third.
          feed(to[1], data().substr(0, 2 * BLOCK));
          got = read_up_to(from[0], 2 * b64_encoded_size(BLOCK));
          for (const int sig : {SIGSTOP, SIGCONT, SIGWINCH, SIGUSR1, SIGUSR1}) {
            kill(pid, sig);
            usleep(20000);
          }
          if (terminate) {
            kill(pid, SIGTERM);
            close(to[1]);
            got += drain(from[0]);
          } else {
            got += feed_and_drain(to[1], data().substr(2 * BLOCK), from[0], true);
          }
        });
    if (terminate) {
      EXPECT_FALSE(e.reported);
      EXPECT_EQ(e.signal, SIGTERM);
      EXPECT_GE(got.size(), 2 * b64_encoded_size(BLOCK));
      EXPECT_TRUE(got == text().substr(0, got.size()));
    } else {
      ASSERT_TRUE(e.reported);
      EXPECT_EQ(e.result.failure, b64_failure::none);
      EXPECT_TRUE(got == text());
    }
  }
}

// ---- Pieces that end on huge pages -------------------------------------------

// On a tmpfs of 2 MiB pages the pieces end on page boundaries and the
// converting thread writes them, the writer thread forced on or not: sizes
// around the boundaries give the exact bytes.
TEST_F(threaded, PiecesEndingOnHugePagesGiveTheExactOutput) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  temp_dir fs;
  if (mount("b64-test", fs.path.c_str(), "tmpfs", 0, "huge=always,size=96m,mode=0700") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs with huge=always: " << std::strerror(errno);
  const std::string hin = fs / "in", hout = fs / "out";
  write_file(hout, "");
  struct stat st;
  ASSERT_EQ(stat(hout.c_str(), &st), 0);
  if (st.st_blksize != static_cast<blksize_t>(HUGE_PAGE)) {
    umount(fs.path.c_str());
    GTEST_SKIP() << "this tmpfs asks for writes of " << st.st_blksize << " bytes";
  }
  std::mt19937 rng(2);
  for (std::size_t n :
       {HUGE_PAGE / LINE_SIZE * BYTES_PER_LINE, 3 * HUGE_PAGE + 1, 7 * HUGE_PAGE + BLOCK - 1}) {
    SCOPED_TRACE(std::to_string(n) + " bytes");
    const std::string d = random_bytes(rng, n);
    const std::string t = reference_encode(d);
    write_file(hin, d);
    write_file(hout, std::string(t.size() + HUGE_PAGE, 'x'));
    ASSERT_EQ(encode_file(hin.c_str(), hout.c_str()).failure, b64_failure::none);
    EXPECT_TRUE(read_file(hout) == t);
    write_file(hin, t);
    ASSERT_EQ(decode_file(hin.c_str(), hout.c_str()).failure, b64_failure::none);
    EXPECT_TRUE(read_file(hout) == d);
  }
  umount(fs.path.c_str());
}
