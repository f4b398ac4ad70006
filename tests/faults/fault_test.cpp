// The tool facing a hostile environment: permissions, and a reader that goes
// away. Every case checks the exact status and message, and that the files
// around the failure are left as they were. Full disks, directories where
// files belong and missing directories are rows of the failure table
// (tests/cli/failure_test.cpp), in every place and both directions.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/random_data.h"
#include "support/reference_codec.h"
#include "tests/harness/files.h"
#include "tests/harness/process.h"

namespace fs = std::filesystem;

namespace {

struct direction {
  const char* mode;
  std::string input;   // a small valid input for this direction
  std::string output;  // what it converts to
};

void PrintTo(const direction& d, std::ostream* os) { *os << d.mode; }

const direction ENCODE{"-e", "foobar!", "Zm9vYmFyIQ=="};
const direction DECODE{"-d", "Zm9vYmFyIQ==", "foobar!"};

// A directory of the case's own with a small valid input in it.
class Fault : public ::testing::TestWithParam<direction> {
 protected:
  temp_dir dir;
  std::string in = dir / "in";
  void SetUp() override { write_file(in, GetParam().input); }
};

// The permission cases run the tool as an unprivileged user, since root
// reads and writes regardless of permissions.
class Unprivileged : public Fault {
 protected:
  int uid = -1, gid = -1;
  void SetUp() override {
    // Only root may start a process as another user; an ordinary user's own
    // permission cases are FileFailure.UnreadableInput's.
    if (geteuid() != 0) GTEST_SKIP() << "running the tool as user nobody needs root";
    Fault::SetUp();
    const passwd* pw = getpwnam("nobody");
    ASSERT_NE(pw, nullptr) << "no user nobody to run the tool as";
    uid = static_cast<int>(pw->pw_uid);
    gid = static_cast<int>(pw->pw_gid);
    // The user must be able to reach the files and the tool (a copy, since
    // the build tree may lie where it cannot), and the test must not pass
    // merely because the tool cannot be started.
    chmod(dir.path.c_str(), 0755);
    chmod(in.c_str(), 0644);
    fs::copy_file(B64_BINARY, tool);
    chmod(tool.c_str(), 0755);
    const child_result usage = run_as({});
    ASSERT_EQ(usage.status, 1) << "nobody cannot run " << tool << ": " << usage.err;
  }
  std::string tool = dir / "b64";
  child_result run_as(const std::vector<std::string>& args) {
    child_run r;
    r.path = tool;
    r.argv = {"b64"};
    r.argv.insert(r.argv.end(), args.begin(), args.end());
    r.uid = uid;
    r.gid = gid;
    return run_child(r);
  }
};

INSTANTIATE_TEST_SUITE_P(BothDirections, Unprivileged, ::testing::Values(ENCODE, DECODE),
                         [](const auto& info) {
                           return info.param.mode[1] == 'e' ? "Encode" : "Decode";
                         });

TEST_P(Unprivileged, UnreadableInputLeavesTheOutputAlone) {
  chmod(in.c_str(), 0600);  // root's own
  const std::string out = dir / "out";
  write_file(out, "keep");
  chmod(out.c_str(), 0666);  // writable by anyone: only the order of opening protects it
  const child_result r = run_as({GetParam().mode, in, out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "b64: cannot open " + in + ": Permission denied\n");
  EXPECT_EQ(read_file(out), "keep");
  EXPECT_EQ(read_file(in), GetParam().input);
}

TEST_P(Unprivileged, OutputInADirectoryWithoutWritePermission) {
  const std::string locked = dir / "locked";
  fs::create_directory(locked);
  chmod(locked.c_str(), 0555);
  const std::string out = locked + "/out";
  const child_result r = run_as({GetParam().mode, in, out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "b64: cannot create " + out + ": Permission denied\n");
  EXPECT_TRUE(fs::is_empty(locked));
  EXPECT_EQ(read_file(in), GetParam().input);
}

// An existing output that may not be written is named as such; nothing was
// being created.
TEST_P(Unprivileged, ExistingOutputWithoutWritePermission) {
  const std::string out = dir / "out";
  write_file(out, "keep");
  chmod(out.c_str(), 0444);
  const child_result r = run_as({GetParam().mode, in, out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "b64: cannot open " + out + " for writing: Permission denied\n");
  EXPECT_EQ(read_file(out), "keep");
  EXPECT_EQ(read_file(in), GetParam().input);
}

TEST_P(Unprivileged, ReadableInputAndWritableOutputWork) {
  // The same set-up with the permissions right: the failures above are the
  // permissions' doing, not the user's.
  const std::string out = dir / "out";
  write_file(out, "");
  chmod(out.c_str(), 0666);
  const child_result r = run_as({GetParam().mode, in, out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(out), GetParam().output);
}

// A reader that goes away in the middle of a pipeline: the tool must not end
// as if it had succeeded. Dying of SIGPIPE, as filters conventionally do, or
// reporting the failed write are both fine. What the reader got before it
// left is a true prefix of the output.
TEST(Pipeline, ReaderThatGoesAwayIsNotSuccess) {
  temp_dir dir;
  std::mt19937 rng(4);
  const std::string bytes = random_bytes(rng, 2 << 20);
  const std::string text = reference_encode(bytes);
  const struct {
    const char* mode;
    std::string input, output;
  } cases[] = {{"-e", bytes, text}, {"-d", text, bytes}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string in = dir / "in";
    write_file(in, c.input);
    child_run run;
    run.argv = {"b64", c.mode, in, "/dev/stdout"};
    run.out_limit = 64 << 10;
    const child_result r = run_child(run);
    if (r.status == 128 + SIGPIPE) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "b64: cannot write /dev/stdout: Broken pipe\n");
    }
    ASSERT_GE(r.out.size(), run.out_limit);
    ASSERT_LT(r.out.size(), c.output.size());
    EXPECT_TRUE(r.out == c.output.substr(0, r.out.size()));
  }
}

}  // namespace
