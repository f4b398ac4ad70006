// The refusal to overwrite the input, where a look at a name cannot be
// trusted: a name swapped over the output by another process while the tool
// runs, and a block device given as both input and output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "file/file.h"
#include "support/random_data.h"
#include "support/reference_codec.h"
#include "tests/harness/files.h"
#include "tests/harness/process.h"

namespace {

// A tmpfs where there is one: renames there are fast, so the swaps come
// thick between the tool's steps.
std::string fast_parent() {
  struct stat st;
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0)
    return "/dev/shm";
  return "/tmp";
}

double seconds_since(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) +
         static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// Until killed, puts over `out` in turn: a symlink to the input, a hard link
// of the other file, a hard link of the input, a symlink to the other file.
pid_t start_swapper(const std::string& in, const std::string& other, const std::string& out,
                    const std::string& scratch) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
  const char* tmp = scratch.c_str();
  for (;;) {
    unlink(tmp);
    if (symlink(in.c_str(), tmp) == 0) rename(tmp, out.c_str());
    unlink(tmp);
    if (link(other.c_str(), tmp) == 0) rename(tmp, out.c_str());
    unlink(tmp);
    if (link(in.c_str(), tmp) == 0) rename(tmp, out.c_str());
    unlink(tmp);
    if (symlink(other.c_str(), tmp) == 0) rename(tmp, out.c_str());
  }
}

// Ends the swapper however the test ends.
struct swapper_guard {
  pid_t pid;
  ~swapper_guard() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace

// Whatever the output path names at the moment the tool opens it, the input
// is never emptied or changed: the tool either refuses (it opened the input
// again) or converts into the other file. A bounded loop of runs, both
// directions in turn; both outcomes must be seen, or the race was not run.
TEST(SameFileRace, InputNeverChangesWhileNamesAreSwappedOverTheOutput) {
  temp_dir dir(fast_parent());
  const std::string in = dir / "in", other = dir / "other", out = dir / "out";
  std::mt19937 rng(2);
  const std::string content = reference_encode(random_bytes(rng, 4000));  // valid for -e and -d
  write_file(in, content);
  write_file(other, "unrelated");
  ASSERT_EQ(symlink(other.c_str(), out.c_str()), 0);
  const std::string refusal =
      "b64: " + out + ": output is the input file, refusing to overwrite it\n";

  const swapper_guard swapper{start_swapper(in, other, out, dir / "swap")};
  ASSERT_GT(swapper.pid, 0);
  int refused = 0, converted = 0;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  // A few seconds, longer only while one of the outcomes is still unseen (a
  // loaded machine or an emulator runs few in that time).
  const auto go_on = [&](int run) {
    const double t = seconds_since(start);
    return run < 400 && (t < 3.0 || ((refused == 0 || converted == 0) && t < 30.0));
  };
  for (int run = 0; go_on(run); ++run) {
    const char* mode = run % 2 == 0 ? "-e" : "-d";
    child_run r;
    r.argv = {"b64", mode, in, out};
    r.time_limit = 20;
    const child_result got = run_child(r);
    const std::string now = read_file(in);
    if (now != content) {
      ADD_FAILURE() << "run " << run << " (" << mode << ") changed the input to " << now.size()
                    << " bytes";
      break;
    }
    if (got.status == 0 && got.err.empty()) {
      ++converted;
    } else if (got.status == 1 && got.err == refusal) {
      ++refused;
    } else {
      ADD_FAILURE() << "run " << run << " (" << mode << "): status " << got.status << ", "
                    << got.err;
      break;
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(converted, 0);
  const std::string left = read_file(other);
  EXPECT_TRUE(left == "unrelated" || left == reference_encode(content) ||
              left == reference_decode(content))
      << "the other file holds " << left.size() << " bytes of something else";
}

// ---- Block devices ---------------------------------------------------------

namespace {

std::string find_losetup() {
  for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    std::string p = std::string(dir) + "/losetup";
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

// A loop device over a file of random bytes on a tmpfs; skips where none
// can be made (not root, no losetup, no loop devices in a container).
class BlockDevice : public testing::Test {
 protected:
  temp_dir dir{fast_parent()};
  const std::string backing = dir / "disk.img";
  std::string losetup = find_losetup();
  std::string device;
  std::string bytes;
  std::vector<std::string> attached;  // detached at the end, last first

  std::string unattached;  // why attach() last gave ""

  // Another loop device over `file` (a file or a device), or "".
  std::string attach(const std::string& file) {
    const child_result got = run_losetup({"--find", "--show", file});
    if (got.status != 0 || got.out.empty()) {
      unattached = got.err;
      return "";
    }
    attached.push_back(got.out.substr(0, got.out.find('\n')));
    return attached.back();
  }

  child_result run_losetup(const std::vector<std::string>& args) {
    child_run r;
    r.path = losetup;
    r.argv = {"losetup"};
    r.argv.insert(r.argv.end(), args.begin(), args.end());
    r.time_limit = 20;
    return run_child(r);
  }
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    if (losetup.empty()) GTEST_SKIP() << "no losetup (Debian package mount)";
    std::mt19937 rng(7);
    bytes = random_bytes(rng, 3 * B64_FILE_BLOCK);  // a multiple of the sector size
    write_file(backing, bytes);
    const child_result got = run_losetup({"--find", "--show", backing});
    if (got.status != 0 || got.out.empty()) GTEST_SKIP() << "no loop device: " << got.err;
    device = got.out.substr(0, got.out.find('\n'));
    attached.push_back(device);
  }
  void TearDown() override {
    for (auto d = attached.rbegin(); d != attached.rend(); ++d)
      EXPECT_EQ(run_losetup({"-d", *d}).status, 0) << *d;
  }
};

}  // namespace

// The same device given twice, by its name or another, is refused, and its
// bytes stay as they were; read into a file it converts as any input does.
TEST_F(BlockDevice, GivenTwiceIsRefused) {
  const std::string alias = dir / "alias";
  ASSERT_EQ(symlink(device.c_str(), alias.c_str()), 0);
  for (const char* mode : {"-e", "-d"}) {
    for (const std::string& out : {device, alias}) {
      SCOPED_TRACE(std::string(mode) + " " + out);
      const child_result got = run_b64({mode, device, out});
      EXPECT_EQ(got.status, 1);
      EXPECT_EQ(got.out, "");
      EXPECT_EQ(got.err, "b64: " + out + ": output is the input file, refusing to overwrite it\n");
      EXPECT_TRUE(read_file(device) == bytes) << "device changed";
      EXPECT_TRUE(read_file(backing) == bytes) << "backing file changed";
    }
  }
  const child_result got = run_b64({"-e", device, dir / "text"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.err, "");
  EXPECT_TRUE(read_file(dir / "text") == reference_encode(bytes));
}

// A loop device writes into the file behind it, so the two are one input
// and output: whichever is given as which, or two loop devices over one
// file, or a loop device over the device itself. Each is refused before
// anything is written, as the kernel's loop driver names what lies behind.
TEST_F(BlockDevice, LoopDeviceAndWhatLiesBehindItAreRefused) {
  const std::string second = attach(backing);
  const std::string stacked = attach(device);
  if (second.empty() || stacked.empty()) GTEST_SKIP() << "no more loop devices: " << unattached;
  const struct {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"device into its file", device, backing},
      {"file into its device", backing, device},
      {"two devices over one file", second, device},
      {"device over a device into that device", stacked, device},
      {"device into the device over it", device, stacked},
  };
  for (const char* mode : {"-e", "-d"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(mode) + " " + c.what);
      const child_result got = run_b64({mode, c.in, c.out});
      EXPECT_EQ(got.status, 1);
      EXPECT_EQ(got.err,
                "b64: " + c.out + ": output is the input file, refusing to overwrite it\n");
      EXPECT_TRUE(read_file(backing) == bytes) << "backing file changed";
      EXPECT_TRUE(read_file(device) == bytes) << "device changed";
    }
  }
}
