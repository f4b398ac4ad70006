// The caller's own standard streams, seen from outside: /dev/stdin and
// /dev/stdout (and their /dev/fd and /proc/self/fd spellings) are the
// descriptors the tool was given, used where they stand: after what the
// caller wrote, in append mode, from a shared offset, on a socket. Also the
// standard descriptors closed at start, and the licence notice and usage
// message that cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "file/file.h"
#include "support/random_data.h"
#include "support/reference_codec.h"
#include "tests/harness/files.h"
#include "tests/harness/process.h"

namespace {

// A bound against a hang: far above what any of these runs takes, even under
// an emulator with sanitizers.
constexpr int TIME_LIMIT = 20;

std::string usage() {
  return "You forgot something, dear user.\nHave you tried b64 [-e/-d] infile outfile?";
}

// Data over two of the tool's blocks, so that writes at an offset and in
// append mode happen more than once.
std::string some_data() {
  std::mt19937 rng(8);
  return random_bytes(rng, 2 * B64_FILE_BLOCK + 100);
}

struct direction {
  const char* mode;
  std::string input;   // what the tool reads
  std::string output;  // what it writes for it
  friend void PrintTo(const direction& d, std::ostream* os) { *os << d.mode; }
};

const direction& encoding() {
  static const direction d{"-e", some_data(), reference_encode(some_data())};
  return d;
}
const direction& decoding() {
  static const direction d{"-d", reference_encode(some_data()), some_data()};
  return d;
}

const char* const STDIN_NAMES[] = {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"};
const char* const STDOUT_NAMES[] = {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"};

// A descriptor of the test's, closed when the test is done with it.
struct fd_holder {
  int fd;
  explicit fd_holder(int f) : fd(f) { EXPECT_GE(fd, 0) << std::strerror(errno); }
  ~fd_holder() {
    if (fd >= 0) close(fd);
  }
  fd_holder(const fd_holder&) = delete;
  fd_holder& operator=(const fd_holder&) = delete;
};

class Streams : public testing::TestWithParam<direction> {
 protected:
  temp_dir dir;
  const std::string in = dir / "in";
  const std::string out = dir / "out";
  void SetUp() override { write_file(in, GetParam().input); }

  child_result run(const std::vector<std::string>& args, int std_in = CHILD_PIPE,
                   int std_out = CHILD_PIPE, const std::string& input = "") {
    child_run r;
    r.argv = {"b64"};
    r.argv.insert(r.argv.end(), args.begin(), args.end());
    r.std_fds[0] = std_in;
    r.std_fds[1] = std_out;
    r.input = input;
    r.time_limit = TIME_LIMIT;
    child_result got = run_child(r);
    EXPECT_FALSE(got.timed_out);
    return got;
  }
  static void expect_success(const child_result& got) {
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.err, "");
  }
};

INSTANTIATE_TEST_SUITE_P(BothDirections, Streams, testing::Values(encoding(), decoding()),
                         [](const auto& info) {
                           return info.param.mode[1] == 'e' ? "Encode" : "Decode";
                         });

}  // namespace

// `b64 -e data /dev/stdout >> log`: the text goes after what the log held.
TEST_P(Streams, AppendsToAnOutputOpenedForAppending) {
  for (const char* name : STDOUT_NAMES) {
    SCOPED_TRACE(name);
    const std::string log = dir / "log";
    write_file(log, "line1\nline2\n");
    fd_holder fd(open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    const child_result got = run({GetParam().mode, in, name}, CHILD_PIPE, fd.fd);
    expect_success(got);
    EXPECT_EQ(got.out, "");
    EXPECT_TRUE(read_file(log) == "line1\nline2\n" + GetParam().output) << "log not appended to";
    EXPECT_EQ(read_file(in), GetParam().input);
  }
}

// `{ echo header; b64 -e data /dev/stdout; echo; echo trailer; } > out`:
// the tool writes at the offset the group has reached, and what follows
// goes after it.
TEST_P(Streams, WritesWhereTheCallerLeftOff) {
  for (const char* name : STDOUT_NAMES) {
    SCOPED_TRACE(name);
    fd_holder fd(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_EQ(write(fd.fd, "header\n", 7), 7);
    const child_result got = run({GetParam().mode, in, name}, CHILD_PIPE, fd.fd);
    ASSERT_EQ(write(fd.fd, "\ntrailer\n", 9), 9);
    expect_success(got);
    EXPECT_TRUE(read_file(out) == "header\n" + GetParam().output + "\ntrailer\n")
        << "caller's text lost";
  }
}

// `{ read -r line; b64 -e /dev/stdin rest; } < file`: the rest of the file
// from the shared offset, which the tool moves to the end.
TEST_P(Streams, ReadsAStandardInputFromItsOffset) {
  const std::string file = dir / "file";
  write_file(file, "first line\n" + GetParam().input);
  for (const char* name : STDIN_NAMES) {
    SCOPED_TRACE(name);
    fd_holder fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(lseek(fd.fd, 11, SEEK_SET), 11);
    const child_result got = run({GetParam().mode, name, out}, fd.fd);
    expect_success(got);
    EXPECT_TRUE(read_file(out) == GetParam().output) << "not read from the offset";
    EXPECT_EQ(lseek(fd.fd, 0, SEEK_CUR), static_cast<off_t>(11 + GetParam().input.size()));
    EXPECT_EQ(read_file(file), "first line\n" + GetParam().input);
  }
}

// Supervisors and remote shells hand over sockets, which cannot be reopened
// by name.
TEST_P(Streams, SocketsAsStandardInputAndOutput) {
  child_run r;
  r.sockets = true;
  r.time_limit = TIME_LIMIT;
  r.input = GetParam().input;
  r.argv = {"b64", GetParam().mode, "/dev/stdin", "/dev/stdout"};
  child_result got = run_child(r);
  EXPECT_FALSE(got.timed_out);
  expect_success(got);
  EXPECT_TRUE(got.out == GetParam().output) << "through two sockets";

  r.argv = {"b64", GetParam().mode, "/dev/stdin", out};
  got = run_child(r);
  expect_success(got);
  EXPECT_TRUE(read_file(out) == GetParam().output) << "from a socket";

  r.input = "";
  r.argv = {"b64", GetParam().mode, in, "/dev/stdout"};
  got = run_child(r);
  expect_success(got);
  EXPECT_TRUE(got.out == GetParam().output) << "into a socket";
}

TEST_P(Streams, NullAsStandardInputAndOutput) {
  fd_holder null_in(open("/dev/null", O_RDONLY | O_CLOEXEC));
  fd_holder null_out(open("/dev/null", O_WRONLY | O_CLOEXEC));
  write_file(out, "old");
  child_result got = run({GetParam().mode, "/dev/stdin", out}, null_in.fd);
  expect_success(got);
  EXPECT_EQ(read_file(out), "");

  got = run({GetParam().mode, in, "/dev/stdout"}, CHILD_PIPE, null_out.fd);
  expect_success(got);

  // A character device given as both is a stream, not a file to lose.
  got = run({GetParam().mode, "/dev/stdin", "/dev/stdout"}, null_in.fd, null_out.fd);
  expect_success(got);
  EXPECT_EQ(got.out, "");
}

// The refusal holds through the standard names, decided on what they are:
// `b64 -e /dev/stdin /dev/stdout < f >> f` and its halves.
TEST_P(Streams, StandardStreamsThatAreTheSameFileAreRefused) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"/dev/stdin", "/dev/stdout"},
               {"@in", "/dev/stdout"},
               {"/dev/stdin", "@in"},
               {"/proc/self/fd/0", "/dev/fd/1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in) + " " + c.out);
    const std::string in_path = c.in[0] == '@' ? in : c.in;
    const std::string out_path = c.out[0] == '@' ? in : c.out;
    fd_holder reader(open(in.c_str(), O_RDONLY | O_CLOEXEC));
    fd_holder appender(open(in.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    const child_result got = run({GetParam().mode, in_path, out_path}, reader.fd, appender.fd);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err,
              "b64: " + out_path + ": output is the input file, refusing to overwrite it\n");
    EXPECT_TRUE(read_file(in) == GetParam().input) << "the file changed";
  }
}

// A pipe or FIFO given as both input and output would feed the output back
// into the input, which then never ends: refused like one file given twice,
// by any name. `printf abc | b64 -e /dev/stdin /dev/stdin`, `b64 -e ff ff`.
TEST_P(Streams, PipesGivenAsBothEndsAreRefused) {
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  const struct {
    const char* in;
    const char* out;
    bool from_fifo;  // standard input is the FIFO, not a pipe of the test's
  } cases[] = {{"/dev/stdin", "/dev/stdin", false},
               {"/dev/stdin", "/dev/fd/0", false},
               {"/dev/stdin", "/proc/self/fd/0", false},
               {"/proc/self/fd/0", "/dev/stdin", false},
               {"@fifo", "@fifo", false},
               {"/dev/stdin", "@fifo", true}};
  for (const auto& c : cases) {
    const std::string in_path = c.in[0] == '@' ? fifo : c.in;
    const std::string out_path = c.out[0] == '@' ? fifo : c.out;
    SCOPED_TRACE(in_path + " " + out_path);
    // A writer that holds the FIFO open until the tool has done, so that
    // the tool's own opens do not wait for one.
    const bool fifo_used = c.from_fifo || c.in[0] == '@';
    const pid_t feeder = fifo_used ? fork() : -1;
    if (feeder == 0) {
      const int fd = open(fifo.c_str(), O_WRONLY);
      if (fd >= 0) (void)!write(fd, "abc", 3);
      pause();
      _exit(0);
    }
    child_result got;
    if (c.from_fifo) {
      fd_holder reader(open(fifo.c_str(), O_RDONLY | O_CLOEXEC));
      got = run({GetParam().mode, in_path, out_path}, reader.fd);
    } else if (c.in[0] == '@') {
      got = run({GetParam().mode, in_path, out_path});
    } else {
      got = run({GetParam().mode, in_path, out_path}, CHILD_PIPE, CHILD_PIPE, GetParam().input);
    }
    if (feeder > 0) {
      kill(feeder, SIGKILL);
      waitpid(feeder, nullptr, 0);
    }
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err,
              "b64: " + out_path + ": output is the input file, refusing to overwrite it\n");
    EXPECT_EQ(got.out, "");
  }
}

// One FIFO given by two names, `mkfifo p; b64 -e p p`: refused at once, by
// its own name, a hard link or a symbolic link, also with nobody at its
// other end, where opening its reading end would wait for a writer that
// only the tool itself could be; and with a writer there (which the test
// holds, reading and writing, so that nothing waits).
TEST_P(Streams, OneFifoByTwoNamesIsRefusedAtOnce) {
  const std::string fifo = dir / "fifo";
  const std::string hard = dir / "hard";
  const std::string sym = dir / "sym";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  ASSERT_EQ(link(fifo.c_str(), hard.c_str()), 0) << std::strerror(errno);
  ASSERT_EQ(symlink("fifo", sym.c_str()), 0) << std::strerror(errno);
  const struct {
    const std::string& in;
    const std::string& out;
  } names[] = {{fifo, fifo}, {fifo, hard}, {hard, sym}, {sym, fifo}};
  for (const bool writer_there : {false, true}) {
    const int writer = writer_there ? open(fifo.c_str(), O_RDWR | O_CLOEXEC) : -1;
    if (writer_there) {
      ASSERT_GE(writer, 0) << std::strerror(errno);
    }
    for (const auto& n : names) {
      SCOPED_TRACE(n.in + " " + n.out + (writer_there ? ", a writer there" : ", nobody there"));
      const child_result got = run({GetParam().mode, n.in, n.out});
      EXPECT_EQ(got.status, 1);
      EXPECT_EQ(got.err,
                "b64: " + n.out + ": output is the input file, refusing to overwrite it\n");
      EXPECT_EQ(got.out, "");
    }
    if (writer >= 0) close(writer);
  }
}

// A terminal given as both is a stream that keeps nothing: used as asked.
// Its input is a line and an end-of-file character, typed before the run;
// what the tool writes to it comes out at the other end unchanged.
TEST_P(Streams, TerminalAsBothIsUsed) {
  fd_holder master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_EQ(grantpt(master.fd), 0);
  ASSERT_EQ(unlockpt(master.fd), 0);
  fd_holder term(open(ptsname(master.fd), O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios t;
  ASSERT_EQ(tcgetattr(term.fd, &t), 0);
  cfmakeraw(&t);
  t.c_lflag |= ICANON;  // lines, and an end-of-file character
  t.c_cc[VEOF] = 4;
  ASSERT_EQ(tcsetattr(term.fd, TCSANOW, &t), 0);
  const bool encoding = GetParam().mode[1] == 'e';
  const std::string typed = encoding ? "foobar\n" : "Zm9vYmFy\n";
  const std::string expected = encoding ? "Zm9vYmFyCg==" : "foobar";
  const std::string keys = typed + "\x04";
  ASSERT_EQ(write(master.fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  const child_result got = run({GetParam().mode, "/dev/stdin", "/dev/stdout"}, term.fd, term.fd);
  expect_success(got);
  std::string shown;
  pollfd p{master.fd, POLLIN, 0};
  while (shown.size() < expected.size() && poll(&p, 1, 5000) == 1) {
    char buf[256];
    const ssize_t n = read(master.fd, buf, sizeof buf);
    if (n <= 0) break;
    shown.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(shown, expected);
}

// Only the standard names are special: "-" is a file named "-", both ways.
TEST_P(Streams, DashIsAFileNamedDash) {
  child_run r;
  r.cwd = dir.path;
  r.time_limit = TIME_LIMIT;
  r.input = "not this";
  write_file(dir / "-", GetParam().input);
  r.argv = {"b64", GetParam().mode, "-", "out"};
  child_result got = run_child(r);
  expect_success(got);
  EXPECT_EQ(got.out, "");
  EXPECT_TRUE(read_file(out) == GetParam().output);

  std::remove((dir / "-").c_str());
  r.argv = {"b64", GetParam().mode, "in", "-"};
  got = run_child(r);
  expect_success(got);
  EXPECT_EQ(got.out, "");
  EXPECT_TRUE(read_file(dir / "-") == GetParam().output);
}

// ---- Standard descriptors closed at start ----------------------------------

namespace {

// A command line and the standard streams it uses.
struct closed_case {
  const char* name;
  std::vector<std::string> args;  // "@in", "@out", "@missing" stand for paths
  bool uses_in;
  bool uses_out;
  enum { convert, notice, usage, missing_input } kind;
  friend void PrintTo(const closed_case& c, std::ostream* os) { *os << c.name; }
};

const closed_case CLOSED_CASES[] = {
    {"EncodeStdinToStdout", {"-e", "/dev/stdin", "/dev/stdout"}, true, true, closed_case::convert},
    {"DecodeStdinToStdout", {"-d", "/dev/stdin", "/dev/stdout"}, true, true, closed_case::convert},
    {"EncodeStdinToFile", {"-e", "/dev/stdin", "@out"}, true, false, closed_case::convert},
    {"DecodeStdinToFile", {"-d", "/dev/stdin", "@out"}, true, false, closed_case::convert},
    {"EncodeFileToStdout", {"-e", "@in", "/dev/stdout"}, false, true, closed_case::convert},
    {"DecodeFileToStdout", {"-d", "@in", "/dev/stdout"}, false, true, closed_case::convert},
    {"EncodeFileToFile", {"-e", "@in", "@out"}, false, false, closed_case::convert},
    {"DecodeFileToFile", {"-d", "@in", "@out"}, false, false, closed_case::convert},
    {"License", {"-license"}, false, true, closed_case::notice},
    {"Usage", {}, false, true, closed_case::usage},
    {"MissingInput", {"-e", "@missing", "@out"}, false, false, closed_case::missing_input},
};

class ClosedAtStart : public testing::TestWithParam<closed_case> {
 protected:
  temp_dir dir;
};

}  // namespace

// Each combination of 0, 1 and 2 closed: a stream the command needs and
// lacks is a failure with one line on standard error (when there is one),
// never a hang and never a file of the tool's own taken for the stream.
TEST_P(ClosedAtStart, EachCombination) {
  const closed_case& c = GetParam();
  const bool decoding = c.args.size() == 3 && c.args[0] == "-d";
  const std::string data = "foobar!";
  const std::string input = decoding ? reference_encode(data) : data;
  const std::string output = decoding ? data : reference_encode(data);
  for (int closed = 0; closed < 8; ++closed) {
    const bool in_closed = closed & 1, out_closed = closed & 2, err_closed = closed & 4;
    SCOPED_TRACE(std::string("closed:") + (in_closed ? " 0" : "") + (out_closed ? " 1" : "") +
                 (err_closed ? " 2" : ""));
    std::remove((dir / "out").c_str());
    write_file(dir / "in", input);
    child_run r;
    r.argv = {"b64"};
    for (const std::string& a : c.args) r.argv.push_back(a[0] == '@' ? dir / a.substr(1) : a);
    r.input = input;
    r.time_limit = TIME_LIMIT;
    for (int slot = 0; slot < 3; ++slot)
      if (closed & (1 << slot)) r.std_fds[slot] = CHILD_CLOSED;
    child_result got = run_child(r);
    ASSERT_FALSE(got.timed_out) << "hangs";

    std::string message;  // what standard error must say, when it is open
    int status = 0;
    if (c.kind == closed_case::missing_input) {
      status = 1;
      message = "b64: cannot open " + dir / "missing" + ": No such file or directory\n";
    } else if (c.uses_in && in_closed) {
      status = 1;
      message = "b64: cannot open /dev/stdin: Bad file descriptor\n";
    } else if (c.uses_out && out_closed) {
      status = 1;
      message = c.kind == closed_case::convert
                    ? "b64: cannot open /dev/stdout for writing: Bad file descriptor\n"
                    : "b64: cannot write standard output: Bad file descriptor\n";
    } else if (c.kind == closed_case::usage) {
      status = 1;
    }
    EXPECT_EQ(got.status, status) << got.err;
    EXPECT_EQ(got.err, err_closed ? "" : message);

    std::string printed;  // what standard output must hold, when it is open
    if (status == 0 && c.kind == closed_case::convert && c.uses_out) printed = output;
    if (status == 0 && c.kind == closed_case::notice) printed = std::string(license_notice) + "\n";
    if (c.kind == closed_case::usage && !out_closed) printed = usage();
    EXPECT_TRUE(got.out == printed) << got.out.size() << " bytes on standard output";

    EXPECT_EQ(read_file(dir / "in"), input);
    const bool writes_file = std::find(c.args.begin(), c.args.end(), "@out") != c.args.end();
    if (writes_file && status == 0) {
      EXPECT_TRUE(read_file(dir / "out") == output);
    } else if (writes_file && c.kind == closed_case::convert) {
      EXPECT_FALSE(exists(dir / "out")) << "made for a conversion that could not start";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, ClosedAtStart, testing::ValuesIn(CLOSED_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// With standard error closed, the file that the tool opens next must not
// take its place: the message of a later failure would be written into it.
TEST(ClosedAtStartStandardError, MessageNeverLandsInAFile) {
  temp_dir dir;
  const std::string scratch = dir / "scratch";
  write_file(scratch, "");
  for (const char* mode : {"-e", "-d"}) {
    SCOPED_TRACE(mode);
    // Standard input open for writing only: reading it fails after the
    // output was opened.
    fd_holder write_only(open(scratch.c_str(), O_WRONLY | O_CLOEXEC));
    write_file(dir / "out", "keep");
    child_run r;
    r.argv = {"b64", mode, "/dev/stdin", dir / "out"};
    r.std_fds[0] = write_only.fd;
    r.std_fds[2] = CHILD_CLOSED;
    r.time_limit = TIME_LIMIT;
    child_result got = run_child(r);
    EXPECT_FALSE(got.timed_out);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(read_file(dir / "out"), "keep");
    EXPECT_EQ(read_file(scratch), "");
  }
}

// ---- What the tool prints on standard output -------------------------------

// The notice and the usage message count as printed only once written:
// a full disk or a closed standard output gives status 1 and one line.
TEST(StandardOutput, NoticeThatCannotBeWrittenIsAFailure) {
  fd_holder full(open("/dev/full", O_WRONLY | O_CLOEXEC));
  const struct {
    const char* name;
    int fd;
    const char* reason;
  } outputs[] = {{"/dev/full", full.fd, "No space left on device"},
                 {"closed", CHILD_CLOSED, "Bad file descriptor"}};
  for (const auto& o : outputs) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-license"}, {}, {"-x", "a", "b"}}) {
      SCOPED_TRACE(std::string(o.name) + (args.empty() ? " usage" : " " + args[0]));
      child_run r;
      r.argv = {"b64"};
      r.argv.insert(r.argv.end(), args.begin(), args.end());
      r.std_fds[1] = o.fd;
      r.time_limit = TIME_LIMIT;
      child_result got = run_child(r);
      EXPECT_FALSE(got.timed_out);
      EXPECT_EQ(got.status, 1);
      EXPECT_EQ(got.err, std::string("b64: cannot write standard output: ") + o.reason + "\n");
    }
  }
}

// The same into a file: the notice and its line feed, status 0.
TEST(StandardOutput, NoticeIntoAFile) {
  temp_dir dir;
  const std::string file = dir / "notice";
  fd_holder fd(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  child_run r;
  r.argv = {"b64", "-license"};
  r.std_fds[1] = fd.fd;
  r.time_limit = TIME_LIMIT;
  const child_result got = run_child(r);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(read_file(file), std::string(license_notice) + "\n");
}
