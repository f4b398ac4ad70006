// The built tool started as a trampoline starts it: the trampoline's own
// name as entry 0, the tool's path as entry 1, then the real arguments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness/files.h"
#include "tests/harness/process.h"

namespace {

using namespace std::string_literals;

const std::string USAGE_START = "You forgot something, dear user.\nHave you tried ";
const std::string USAGE_END = " [-e/-d] infile outfile?";

// A launch through a trampoline, with the variables it would set.
child_run trampoline_launch(const std::vector<std::string>& args, const char* name = "mytool") {
  child_run run;
  run.argv = {"/t/tramp", B64_BINARY};
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  run.set_env = {"BACKCOMPAT_HAS_TRAMPOLINE=1"};
  run.unset_env = {"BACKCOMPAT_TRAMPOLINE_ARGV0", "BACKCOMPAT_DISABLE_FDSAN",
                   "BACKCOMPAT_DISABLE_MTAG"};
  if (name != nullptr) run.set_env.push_back("BACKCOMPAT_TRAMPOLINE_ARGV0="s + name);
  return run;
}

// The same vector and name, but the launcher did not say it is a trampoline.
child_run unannounced_launch(const std::vector<std::string>& args) {
  child_run run = trampoline_launch(args);
  run.set_env = {"BACKCOMPAT_TRAMPOLINE_ARGV0=mytool"};
  run.unset_env = {"BACKCOMPAT_HAS_TRAMPOLINE"};
  return run;
}

TEST(TrampolineLaunch, UsageMessageNamesTheRepairedEntry) {
  const struct {
    const char* what;
    child_run run;
    std::string shown;
  } cases[] = {
      {"repaired name", trampoline_launch({"-x"}), "mytool"},
      {"no name: the tool's path", trampoline_launch({"-x"}, nullptr), B64_BINARY},
      {"name only, no arguments", trampoline_launch({}), "mytool"},
      {"without the trampoline variable", unannounced_launch({"-x"}), "/t/tramp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const child_result r = run_child(c.run);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, USAGE_START + c.shown + USAGE_END);
    EXPECT_EQ(r.err, "");
  }
}

// The tool started as usual, as "b64", by a launcher that is no trampoline.
child_run direct_launch(const std::vector<std::string>& args) {
  child_run run;
  run.argv = {"b64"};
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  run.unset_env = {"BACKCOMPAT_HAS_TRAMPOLINE", "BACKCOMPAT_TRAMPOLINE_ARGV0"};
  return run;
}

// Launches after which the tool runs as usual, with or without a repair:
// a file encoded, and the text decoded back. Both switches asked for on a
// platform without the calls change nothing either.
TEST(TrampolineLaunch, EncodeAndDecodeConvertFiles) {
  const std::string name_as_long_as_path(std::string(B64_BINARY).size(), 'n');
  struct {
    const char* what;
    bool trampoline;   // else started directly
    const char* name;  // BACKCOMPAT_TRAMPOLINE_ARGV0 of a trampoline launch
    std::vector<std::string> extra_env;
  } const cases[] = {
      {"repaired", true, "mytool", {}},
      {"name as long as the path", true, name_as_long_as_path.c_str(), {}},
      {"both platform switches asked for",
       true,
       "mytool",
       {"BACKCOMPAT_DISABLE_FDSAN=1", "BACKCOMPAT_DISABLE_MTAG="}},
      {"platform switches without the trampoline",
       false,
       nullptr,
       {"BACKCOMPAT_DISABLE_FDSAN=", "BACKCOMPAT_DISABLE_MTAG=1"}},
  };
  const struct {
    const char* mode;
    const char* from;
    const char* to;
    const char* want;  // what `to` then holds
  } steps[] = {{"-e", "raw", "text", "Zm9vYmFyIQ=="}, {"-d", "text", "back", "foobar!"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    write_file(dir / "raw", "foobar!");
    for (const auto& step : steps) {
      SCOPED_TRACE(step.mode);
      const std::vector<std::string> args = {step.mode, dir / step.from, dir / step.to};
      child_run run = c.trampoline ? trampoline_launch(args, c.name) : direct_launch(args);
      for (const auto& e : c.extra_env) run.set_env.push_back(e);

      const child_result r = run_child(run);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out + r.err, "");
      EXPECT_EQ(read_file(dir / step.to), step.want);
    }
  }
}

TEST(TrampolineLaunch, NameLongerThanPathStopsBeforeTheTool) {
  temp_dir dir;
  write_file(dir / "raw", "foo");
  const std::string too_long(std::string(B64_BINARY).size() + 1, 'n');
  const child_result r =
      run_child(trampoline_launch({"-e", dir / "raw", dir / "text"}, too_long.c_str()));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "This is impossible, preventing overflow\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(std::filesystem::exists(dir / "text"));
}

// Opens the FIFO for writing once the child has opened it for reading, which
// the tool does only after the shim has run. Returns -1 if the child ends
// first or takes too long.
int open_writer_when_child_reads(const std::string& fifo, const running_child& child) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != ENXIO) return -1;
    // The child's standard output closes when it ends; wait for that a while.
    pollfd p = {child.out_fd, POLLIN, 0};
    if (poll(&p, 1, 10) > 0) return -1;
  }
  return -1;
}

// Whether the writable memory of a process holds `bytes` followed by a byte
// other than NUL. Used under qemu-user, which keeps the emulated program's
// memory, its argument block included, inside its own address space.
bool memory_holds(pid_t pid, const std::string& bytes) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return false;
  bool found = false;
  std::string buf;
  for (std::string line; !found && std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, perms;
    fields >> range >> perms;
    if (perms.compare(0, 2, "rw") != 0 || perms[2] == 'x') continue;  // data, not code
    const std::uint64_t begin = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    const std::uint64_t end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    buf.resize(end - begin);
    const ssize_t n = pread(mem, buf.data(), buf.size(), static_cast<off_t>(begin));
    if (n <= 0) continue;
    buf.resize(static_cast<std::size_t>(n));
    for (std::size_t at = buf.find(bytes); at != std::string::npos; at = buf.find(bytes, at + 1))
      if (at + bytes.size() < buf.size() && buf[at + bytes.size()] != '\0') found = true;
  }
  close(mem);
  return found;
}

// Seen from outside while the tool runs: the process name and the argument
// block the kernel reports are the repaired ones.
TEST(TrampolineLaunch, RunningProcessShowsRepairedNameAndArgumentBlock) {
  temp_dir dir;
  const std::string fifo = dir / "in.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const child_run run = trampoline_launch({"-d", fifo, dir / "out"});
  std::size_t block_len = 0;
  for (const auto& a : run.argv) block_len += a.size() + 1;

  running_child child = start_child(run);
  const int writer = open_writer_when_child_reads(fifo, child);
  if (writer < 0) {
    kill(child.pid, SIGKILL);
    const child_result r = finish_child(child);
    FAIL() << "the tool never opened its input; status " << r.status << ", output: " << r.out
           << r.err;
  }
  const std::string proc = "/proc/" + std::to_string(child.pid);
  const std::string comm = read_file(proc + "/comm");
  const std::string cmdline = read_file(proc + "/cmdline");
  std::string expected = "mytool\0-d\0"s + fifo + '\0' + (dir / "out") + '\0';
  expected.resize(block_len, '\0');
  const bool in_memory = child_emulated && memory_holds(child.pid, expected);
  close(writer);  // end of input: the tool finishes
  const child_result r = finish_child(child);

  EXPECT_EQ(comm, "mytool\n");
  if (!child_emulated) {
    EXPECT_EQ(cmdline, expected);
  } else {
    // Under qemu-user the kernel's argument block is the emulator's own, and
    // /proc shows it unchanged; the emulated program's block is one that the
    // emulator laid out the kernel's way in the program's memory. There it
    // must hold the repaired strings and zeros up to its old end, and the
    // environment must follow as before.
    std::string launched;
    for (const auto& a : child_command(run)) launched += a + '\0';
    EXPECT_EQ(cmdline, launched);
    EXPECT_TRUE(in_memory) << "the repaired argument block is not in the emulated process";
  }
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(read_file(dir / "out"), "");
}

}  // namespace
