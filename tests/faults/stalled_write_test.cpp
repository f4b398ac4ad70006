// Writes that take less than they were given, through the whole front end
// in this process: the binary is linked with `writev` wrapped (see
// CMakeLists.txt), so that every write of the tool's own code goes through
// __wrap_writev below: the data, the notice, the usage message, each failure
// message and the start-up shim's refusal. A write that takes nothing of a
// non-empty buffer must end the run with status 1, asked once, not again for
// ever; a write that takes a few bytes at a time must still write everything.
// Writes that the C library makes for itself (stdio's) never reach the
// wrapper, so text printed that way shows up as never asked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "cli/tool_main.h"
#include "startup/backcompat.h"
#include "support/random_data.h"
#include "support/reference_codec.h"
#include "tests/harness/files.h"

namespace {

enum class stall { none, nothing, few_bytes };

// How the writes to standard output, standard error and every other
// descriptor (the files the tool opens) behave.
struct plan {
  stall out = stall::none;
  stall err = stall::none;
  stall files = stall::none;
};

// Far more calls than a run needs when it stops at the first write that
// takes nothing: past it, the run is taken to be looping and told to stop.
constexpr int CALL_LIMIT = 1000;
constexpr std::size_t FEW = 777;     // data: not a divisor of any block or line size
constexpr std::size_t FEW_TEXT = 7;  // the notice, the usage and the messages

// What the writes were asked, in memory shared with a forked child.
struct record {
  plan how;
  int stalled;  // writes that took nothing
  struct asked {
    int calls;
    std::size_t len;
    char first[4096];  // the start of the first write
    std::string first_text() const { return {first, len}; }
  } std[3];  // [1] and [2]: standard output and standard error
};

record& shared() {
  static record* r = [] {
    void* p =
        mmap(nullptr, sizeof(record), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    return new (p) record{};
  }();
  return *r;
}

void start_recording(plan how) {
  record& r = shared();
  r = record{};
  r.how = how;
}

}  // namespace

// The linker's --wrap gives these names, reserved as they are.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" ssize_t __real_writev(int fd, const iovec* parts, int count);

// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" ssize_t __wrap_writev(int fd, const iovec* parts, int count) {
  record& r = shared();
  if (fd == 1 || fd == 2) {
    record::asked& a = r.std[fd];
    if (a.calls++ == 0) {
      for (int i = 0; i < count && a.len < sizeof a.first; ++i) {
        const std::size_t n = std::min(parts[i].iov_len, sizeof a.first - a.len);
        std::memcpy(a.first + a.len, parts[i].iov_base, n);
        a.len += n;
      }
    }
  }
  const stall how = fd == 1 ? r.how.out : fd == 2 ? r.how.err : r.how.files;
  switch (how) {
    case stall::none:
      return __real_writev(fd, parts, count);
    case stall::few_bytes: {
      // The first bytes of the parts, as a write that takes only those.
      std::size_t room = fd <= 2 ? FEW_TEXT : FEW;
      iovec few[64];
      int n = 0;
      for (; n < count && n < 64 && room > 0; ++n) {
        few[n] = {parts[n].iov_base, std::min(parts[n].iov_len, room)};
        room -= few[n].iov_len;
      }
      return __real_writev(fd, few, n);
    }
    case stall::nothing:
      break;
  }
  if (++r.stalled > CALL_LIMIT) {
    errno = ELOOP;
    return -1;
  }
  return 0;
}

namespace {

struct ran {
  int status;
  std::string out;
  std::string err;
};

// Descriptors 1 and 2 put on files for a while.
struct standard_streams_to {
  int saved[3] = {-1, -1, -1};
  standard_streams_to(const std::string& out, const std::string& err) {
    std::fflush(stdout);
    std::fflush(stderr);
    const std::string* paths[3] = {nullptr, &out, &err};
    for (int fd = 1; fd <= 2; ++fd) {
      saved[fd] = dup(fd);
      const int f = open(paths[fd]->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      EXPECT_GE(saved[fd], 0);
      EXPECT_GE(f, 0);
      dup2(f, fd);
      close(f);
    }
  }
  ~standard_streams_to() {
    for (int fd = 1; fd <= 2; ++fd) {
      dup2(saved[fd], fd);
      close(saved[fd]);
    }
  }
  standard_streams_to(const standard_streams_to&) = delete;
  standard_streams_to& operator=(const standard_streams_to&) = delete;
};

// tool_main on these arguments under `how`, standard output and error
// caught in files of `dir`.
ran run_tool(plan how, std::vector<std::string> args, const temp_dir& dir) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status;
  {
    const standard_streams_to caught(dir / "stdout", dir / "stderr");
    start_recording(how);
    status = tool_main(static_cast<int>(args.size()), argv.data(), nullptr);
    shared().how = plan{};
  }
  return {status, read_file(dir / "stdout"), read_file(dir / "stderr")};
}

struct direction {
  const char* mode;
  std::string input;
  std::string output;
  friend void PrintTo(const direction& d, std::ostream* os) { *os << d.mode; }
};

// Several blocks, so that a write is asked for more than once.
const direction& encoding() {
  static const direction d = [] {
    std::mt19937 rng(13);
    const std::string data = random_bytes(rng, 300001);
    return direction{"-e", data, reference_encode(data)};
  }();
  return d;
}
const direction& decoding() {
  static const direction d{"-d", encoding().output, encoding().input};
  return d;
}

class StalledWrite : public testing::TestWithParam<direction> {
 protected:
  temp_dir dir;
  const std::string in = dir / "in";
  const std::string out = dir / "out";
  void SetUp() override { write_file(in, GetParam().input); }
};

INSTANTIATE_TEST_SUITE_P(BothDirections, StalledWrite, testing::Values(encoding(), decoding()),
                         [](const auto& info) {
                           return info.param.mode[1] == 'e' ? "Encode" : "Decode";
                         });

}  // namespace

TEST_P(StalledWrite, ThatTakesNothingFailsNamingTheOutput) {
  // A new output and an existing one, which is emptied before the write.
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing output" : "new output");
    if (existing) write_file(out, "old");
    const ran r = run_tool({.files = stall::nothing}, {"b64", GetParam().mode, in, out}, dir);
    EXPECT_LT(shared().stalled, CALL_LIMIT) << "the write was asked again and again";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "b64: cannot write " + out + ": Input/output error\n");
    EXPECT_EQ(read_file(out), "");
    EXPECT_EQ(read_file(in), GetParam().input);
    unlink(out.c_str());
  }
}

TEST_P(StalledWrite, ThatTakesAFewBytesAtATimeWritesEverything) {
  write_file(out, std::string(GetParam().output.size() + 5000, 'x'));
  const ran r = run_tool({.files = stall::few_bytes}, {"b64", GetParam().mode, in, out}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(read_file(out) == GetParam().output);
}

// ---- Every other path the tool writes on ------------------------------------

namespace {

const std::string NOTICE = std::string(license_notice) + "\n";
const std::string USAGE =
    "You forgot something, dear user.\nHave you tried b64 [-e/-d] infile outfile?";
const std::string OUT_FAILED = "b64: cannot write standard output: Input/output error\n";
// Longer than a message's one write: it goes out in pieces.
const std::string LONG_NAME = std::string(3000, 'n') + "/" + std::string(3000, 'm');

// In args and in the expected text, "@" stands for the case's directory and
// "%" for an existing output that cannot be emptied.
struct path_case {
  const char* name;
  std::vector<std::string> args;
  plan how;
  int status;
  std::string out;  // what standard output is asked to take; "" for nothing
  std::string err;  // what standard error is asked to take; "" for nothing
  friend void PrintTo(const path_case& c, std::ostream* os) { *os << c.name; }
};

constexpr plan OUT_STALLS{.out = stall::nothing};
constexpr plan ERR_STALLS{.err = stall::nothing};
constexpr plan BOTH_STALL{.out = stall::nothing, .err = stall::nothing};

const path_case PATH_CASES[] = {
    {"Notice", {"-license"}, OUT_STALLS, 1, NOTICE, OUT_FAILED},
    {"NoticeAndItsMessage", {"-license"}, BOTH_STALL, 1, NOTICE, OUT_FAILED},
    {"NoticeAFewBytesAtATime", {"-license"}, {.out = stall::few_bytes}, 0, NOTICE, ""},
    {"Usage", {}, OUT_STALLS, 1, USAGE, OUT_FAILED},
    {"UsageAndItsMessage", {}, BOTH_STALL, 1, USAGE, OUT_FAILED},
    {"UsageForAnUnknownMode", {"-x", "@/in", "@/out"}, BOTH_STALL, 1, USAGE, OUT_FAILED},
    {"CannotOpen",
     {"-e", "@/missing", "@/out"},
     ERR_STALLS,
     1,
     "",
     "b64: cannot open @/missing: No such file or directory\n"},
    {"CannotRead",
     {"-e", "/proc/self/mem", "@/out"},
     ERR_STALLS,
     1,
     "",
     "b64: cannot read /proc/self/mem: Input/output error\n"},
    {"SameFile",
     {"-e", "@/in", "@/in"},
     ERR_STALLS,
     1,
     "",
     "b64: @/in: output is the input file, refusing to overwrite it\n"},
    {"CannotOpenForWriting",
     {"-e", "@/in", "@"},
     ERR_STALLS,
     1,
     "",
     "b64: cannot open @ for writing: Is a directory\n"},
    {"CannotCreate",
     {"-e", "@/in", "@/none/out"},
     ERR_STALLS,
     1,
     "",
     "b64: cannot create @/none/out: No such file or directory\n"},
    {"CannotEmpty",
     {"-e", "@/in", "%"},
     ERR_STALLS,
     1,
     "",
     "b64: cannot empty %: Operation not permitted\n"},
    {"CannotWrite",
     {"-e", "@/in", "/dev/full"},
     ERR_STALLS,
     1,
     "",
     "b64: cannot write /dev/full: No space left on device\n"},
    {"LongMessageAFewBytesAtATime",
     {"-e", "@/" + LONG_NAME, "@/out"},
     {.err = stall::few_bytes},
     1,
     "",
     "b64: cannot open @/" + LONG_NAME + ": File name too long\n"},
    // The data to standard output fails, then its message on the same
    // stalled file.
    {"DataAndItsMessage",
     {"-e", "@/in", "/dev/stdout"},
     BOTH_STALL,
     1,
     "Zm9vYmFyIQ==",
     "b64: cannot write /dev/stdout: Input/output error\n"},
};

std::string with_paths(std::string s, const std::string& dir, const std::string& unshrinkable) {
  for (std::size_t at = 0; (at = s.find_first_of("@%", at)) != std::string::npos;) {
    const std::string& path = s[at] == '@' ? dir : unshrinkable;
    s.replace(at, 1, path);
    at += path.size();
  }
  return s;
}

// What one standard stream was asked and holds, against what it should be.
void expect_stream(const char* which, const record::asked& asked, stall how,
                   const std::string& want, const std::string& holds) {
  SCOPED_TRACE(which);
  if (want.empty()) {
    EXPECT_EQ(asked.calls, 0) << "asked for " << asked.first_text();
    EXPECT_EQ(holds, "");
    return;
  }
  // All of it in the first write where it fits, asked once if that takes nothing.
  EXPECT_EQ(asked.first_text(), want.substr(0, sizeof asked.first));
  if (how == stall::nothing) {
    EXPECT_EQ(asked.calls, 1);
  }
  EXPECT_EQ(holds, how == stall::nothing ? "" : want);
}

class StalledPath : public testing::TestWithParam<path_case> {
 protected:
  temp_dir dir;
};

}  // namespace

TEST_P(StalledPath, EndsAndAsksEachTextOnce) {
  const path_case& c = GetParam();
  write_file(dir / "in", "foobar!");
  // An existing output that cannot be emptied: a memory file of this
  // process sealed against shrinking, named through its descriptor.
  const int sealed = memfd_create("unshrinkable", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  ASSERT_GE(sealed, 0);
  ASSERT_EQ(write(sealed, "old", 3), 3);
  ASSERT_EQ(fcntl(sealed, F_ADD_SEALS, F_SEAL_SHRINK), 0);
  const std::string unshrinkable = "/proc/self/fd/" + std::to_string(sealed);

  std::vector<std::string> args{"b64"};
  for (const std::string& a : c.args) args.push_back(with_paths(a, dir.path, unshrinkable));
  const ran r = run_tool(c.how, args, dir);
  close(sealed);
  EXPECT_LT(shared().stalled, CALL_LIMIT) << "a write was asked again and again";
  EXPECT_EQ(r.status, c.status);
  expect_stream("standard output", shared().std[1], c.how.out, c.out, r.out);
  expect_stream("standard error", shared().std[2], c.how.err,
                with_paths(c.err, dir.path, unshrinkable), r.err);
}

INSTANTIATE_TEST_SUITE_P(Paths, StalledPath, testing::ValuesIn(PATH_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The start-up shim's one message, the refusal of a trampoline name too
// long, printed just before the process ends: in a child of the test, on an
// argument block laid out as the kernel lays it out.
TEST(StalledStartup, RefusalOfANameTooLongEnds) {
  temp_dir dir;
  start_recording({});  // the shared record made before the child is
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(20);  // a hang ends in SIGALRM
    const int out = open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    setenv("BACKCOMPAT_HAS_TRAMPOLINE", "", 1);
    setenv("BACKCOMPAT_TRAMPOLINE_ARGV0", "a name longer than the path", 1);
    char trampoline[] = "trampoline", path[] = "/b64", e[] = "-e", x[] = "x", y[] = "y";
    char* block[] = {nullptr, trampoline, path, e, x, y, nullptr};
    const std::int64_t count = 5;  // the kernel's count word before entry 0
    std::memcpy(&block[0], &count, sizeof count);
    shared().how.out = stall::nothing;
    backcompat_main(5, block + 1, environ);
    _exit(99);  // not reached: the refusal ends the process
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(shared().std[1].calls, 1);
  EXPECT_EQ(shared().std[1].first_text(), "This is impossible, preventing overflow\n");
  EXPECT_EQ(read_file(dir / "stdout"), "");
}
