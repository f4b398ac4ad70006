// The platform switches, against stand-ins for Android's two calls. This
// binary defines both, so the shim's weak references resolve to them here;
// in the tool itself they stay unresolved on this machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "startup/android_calls.h"
#include "startup/backcompat.h"
#include "tests/harness/files.h"

extern char** environ;

namespace {

struct seen_calls {
  int fdsan_calls = 0;
  int fdsan_level = -1;
  int mallopt_calls = 0;
  int mallopt_opcode = -1;
  std::size_t mallopt_size = 0;
  int mallopt_value = -1;  // the integer the argument pointed at
};
seen_calls seen;

}  // namespace

extern "C" fdsan_level android_fdsan_set_error_level(fdsan_level new_level) {
  ++seen.fdsan_calls;
  seen.fdsan_level = static_cast<int>(new_level);
  return static_cast<fdsan_level>(3);  // whatever it was before: ignored
}

extern "C" bool android_mallopt(int opcode, void* arg, std::size_t arg_size) {
  ++seen.mallopt_calls;
  seen.mallopt_opcode = opcode;
  seen.mallopt_size = arg_size;
  if (arg != nullptr && arg_size == sizeof(int)) std::memcpy(&seen.mallopt_value, arg, sizeof(int));
  return false;  // a refusal: ignored
}

namespace {

class PlatformSwitches : public ::testing::Test {
 protected:
  void SetUp() override {
    seen = {};
    clear_variables();
  }
  void TearDown() override { clear_variables(); }
  static void clear_variables() {
    for (const char* v : {"BACKCOMPAT_HAS_TRAMPOLINE", "BACKCOMPAT_TRAMPOLINE_ARGV0",
                          "BACKCOMPAT_DISABLE_FDSAN", "BACKCOMPAT_DISABLE_MTAG"})
      unsetenv(v);
  }
};

TEST_F(PlatformSwitches, EachCallRunsOnlyWhenItsVariableIsPresent) {
  struct {
    const char* fdsan;  // value of BACKCOMPAT_DISABLE_FDSAN, or absent
    const char* mtag;   // value of BACKCOMPAT_DISABLE_MTAG, or absent
  } const cases[] = {
      {nullptr, nullptr}, {"1", nullptr}, {nullptr, "1"}, {"1", "1"}, {"", ""}, {"0", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("fdsan=") + (c.fdsan ? c.fdsan : "<absent>") +
                 " mtag=" + (c.mtag ? c.mtag : "<absent>"));
    seen = {};
    clear_variables();
    if (c.fdsan != nullptr) setenv("BACKCOMPAT_DISABLE_FDSAN", c.fdsan, 1);
    if (c.mtag != nullptr) setenv("BACKCOMPAT_DISABLE_MTAG", c.mtag, 1);

    apply_platform_switches();

    EXPECT_EQ(seen.fdsan_calls, c.fdsan != nullptr ? 1 : 0);
    EXPECT_EQ(seen.mallopt_calls, c.mtag != nullptr ? 1 : 0);
    if (c.fdsan != nullptr) {
      EXPECT_EQ(seen.fdsan_level, 0);  // disabled
    }
    if (c.mtag != nullptr) {
      EXPECT_EQ(seen.mallopt_opcode, 8);  // set the heap tagging level
      EXPECT_EQ(seen.mallopt_size, 4u);
      EXPECT_EQ(seen.mallopt_value, 0);  // tagging off
    }
  }
}

// Standard output of this process sent to a file for the length of one call.
class stdout_to_file {
 public:
  explicit stdout_to_file(const std::string& path) {
    std::fflush(stdout);
    saved_ = dup(1);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, 1);
    close(fd);
  }
  ~stdout_to_file() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }
  stdout_to_file(const stdout_to_file&) = delete;
  stdout_to_file& operator=(const stdout_to_file&) = delete;

 private:
  int saved_;
};

// The whole shim on a trampoline launch: the switches still run after a
// repair, and the tool is handed the repaired vector.
TEST_F(PlatformSwitches, BackcompatMainRepairsThenSwitchesThenRunsTool) {
  char saved_name[17] = {};
  prctl(PR_GET_NAME, saved_name);
  setenv("BACKCOMPAT_HAS_TRAMPOLINE", "1", 1);
  setenv("BACKCOMPAT_TRAMPOLINE_ARGV0", "mytool", 1);
  setenv("BACKCOMPAT_DISABLE_FDSAN", "1", 1);
  setenv("BACKCOMPAT_DISABLE_MTAG", "1", 1);

  // count word, two pointers, null; the two strings one after the other
  char strings[] = "/t/tramp\0/data/app/bin/tool";
  char* words[4] = {nullptr, strings, strings + 9, nullptr};
  const std::int64_t count = 2;
  std::memcpy(&words[0], &count, sizeof count);

  temp_dir dir;
  int status;
  {
    stdout_to_file redirect(dir / "out");
    status = backcompat_main(2, &words[1], environ);
  }
  prctl(PR_SET_NAME, saved_name);

  EXPECT_EQ(status, 1);  // the usage message: only the name is left
  EXPECT_EQ(read_file(dir / "out"),
            "You forgot something, dear user.\nHave you tried mytool [-e/-d] infile outfile?");
  EXPECT_EQ(seen.fdsan_calls, 1);
  EXPECT_EQ(seen.mallopt_calls, 1);
  EXPECT_EQ(std::getenv("BACKCOMPAT_HAS_TRAMPOLINE"), nullptr);
}

}  // namespace
