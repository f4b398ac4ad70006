// Writes that take less than they were given, through the whole front end
// in this process: the binary is linked with `write` wrapped (see
// CMakeLists.txt), so that the file functions' writes go through
// wrapped_write below while everything else writes as usual. A write that
// takes nothing of a non-empty buffer must end the run with status 1 and
// one line naming the output, not be asked again for ever; a write that
// takes a few bytes at a time must still write everything.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "cli/tool_main.h"
#include "support/random_data.h"
#include "support/reference_codec.h"
#include "tests/harness/files.h"

namespace {

enum class stall { none, nothing, few_bytes };

stall mode = stall::none;
int calls = 0;
// Far more calls than a run needs when it stops at the first write that
// takes nothing: past it, the run is taken to be looping and told to stop.
constexpr int CALL_LIMIT = 1000;
constexpr std::size_t FEW = 777;  // not a divisor of any block or line size

}  // namespace

// The linker's --wrap gives these names, reserved as they are.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" ssize_t __real_write(int fd, const void* buf, std::size_t size);

// Standard error (the messages) is written as usual.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" ssize_t __wrap_write(int fd, const void* buf, std::size_t size) {
  if (mode == stall::none || fd == 2) return __real_write(fd, buf, size);
  if (mode == stall::few_bytes) return __real_write(fd, buf, std::min(size, FEW));
  if (++calls > CALL_LIMIT) {
    errno = ELOOP;
    return -1;
  }
  return 0;
}

namespace {

struct ran {
  int status;
  std::string err;
};

// tool_main on these arguments under `how`, standard error caught in a file.
ran run_tool(stall how, std::vector<std::string> args, const std::string& err_path) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(stderr);
  const int saved = dup(2);
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(saved, 0);
  EXPECT_GE(err, 0);
  dup2(err, 2);
  close(err);
  mode = how;
  calls = 0;
  const int status = tool_main(static_cast<int>(args.size()), argv.data(), nullptr);
  mode = stall::none;
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  return {status, read_file(err_path)};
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
  const std::string err = dir / "err";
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
    const ran r = run_tool(stall::nothing, {"b64", GetParam().mode, in, out}, err);
    EXPECT_LT(calls, CALL_LIMIT) << "the write was asked again and again";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "b64: cannot write " + out + ": Input/output error\n");
    EXPECT_EQ(read_file(out), "");
    EXPECT_EQ(read_file(in), GetParam().input);
    unlink(out.c_str());
  }
}

TEST_P(StalledWrite, ThatTakesAFewBytesAtATimeWritesEverything) {
  write_file(out, std::string(GetParam().output.size() + 5000, 'x'));
  const ran r = run_tool(stall::few_bytes, {"b64", GetParam().mode, in, out}, err);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(read_file(out) == GetParam().output);
}
