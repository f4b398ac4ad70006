// The pipelines that the README and the manual page teach, run by bash as
// they stand there, with `b64` on the PATH.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "support/random_data.h"
#include "support/reference_codec.h"
#include "tests/harness/files.h"
#include "tests/harness/process.h"

namespace {

struct example {
  const char* line;
  bool in_manual;  // also in the manual page's examples (the README has them all)
};

const example EXAMPLES[] = {
    {"tar c dir | b64 -e /dev/stdin /dev/stdout > dir.txt", true},
    {"tar c dir | b64 -e /dev/stdin /dev/stdout | ssh host 'b64 -d /dev/stdin /dev/stdout | tar x'",
     false},
    {"for f in part1 part2 part3; do b64 -e \"$f\" /dev/stdout >> parts.txt; done", true},
    {"b64 -d parts.txt whole", true},
};

// The manual page writes each hyphen as \-.
std::string as_roff(const std::string& line) {
  std::string r;
  for (const char c : line) r += c == '-' ? std::string("\\-") : std::string(1, c);
  return r;
}

child_result run_bash(const std::string& cwd, const std::string& script, const std::string& path) {
  child_run run;
  run.path = "/bin/bash";
  run.argv = {"bash", "-c", script};
  run.cwd = cwd;
  run.set_env = {"PATH=" + path};
  run.time_limit = 120;
  return run_child(run);
}

}  // namespace

TEST(Examples, StandInTheReadmeAndTheManualPage) {
  const std::string readme = read_file(B64_SOURCE_DIR "/README.md");
  const std::string manual = read_file(B64_SOURCE_DIR "/doc/b64.1.in");
  for (const example& e : EXAMPLES) {
    EXPECT_NE(readme.find(std::string(e.line) + "\n"), std::string::npos)
        << "README lacks: " << e.line;
    if (e.in_manual) {
      EXPECT_NE(manual.find(as_roff(e.line) + "\n"), std::string::npos)
          << "manual lacks: " << e.line;
    }
  }
}

TEST(Examples, RunAsTheyStand) {
  temp_dir top;
  const std::string here = top / "here";
  std::filesystem::create_directories(here + "/dir/sub");
  std::filesystem::create_directories(top / "remote");
  std::mt19937 rng(5);
  const std::string a = random_bytes(rng, 300000), b = random_bytes(rng, 1001);
  write_file(here + "/dir/a", a);
  write_file(here + "/dir/sub/b", b);
  // Lengths that leave one and two bytes over: the texts end in pads.
  const std::string parts[] = {random_bytes(rng, 1000), random_bytes(rng, 2),
                               random_bytes(rng, 100001)};
  for (int i = 0; i < 3; ++i) write_file(here + "/part" + std::to_string(i + 1), parts[i]);

  // The remote shell of the example is bash in another directory.
  std::string script = "set -eo pipefail\nssh() { shift; (cd ../remote && bash -c \"$1\"); }\n";
  for (const example& e : EXAMPLES) script += std::string(e.line) + "\n";
  const char* path = std::getenv("PATH");
  const child_result got =
      run_bash(here, script, tool_bin_dir(top.path) + ":" + (path ? path : "/usr/bin:/bin"));
  ASSERT_FALSE(got.timed_out);
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.out, "");

  const child_result tar = run_bash(here, "tar c dir", path ? path : "/usr/bin:/bin");
  ASSERT_EQ(tar.status, 0) << tar.err;
  EXPECT_TRUE(read_file(here + "/dir.txt") == reference_encode(tar.out))
      << "dir.txt is not the archive's text";
  EXPECT_TRUE(read_file(top / "remote/dir/a") == a);
  EXPECT_TRUE(read_file(top / "remote/dir/sub/b") == b);
  EXPECT_TRUE(read_file(here + "/parts.txt") ==
              reference_encode(parts[0]) + reference_encode(parts[1]) + reference_encode(parts[2]));
  EXPECT_TRUE(read_file(here + "/whole") == parts[0] + parts[1] + parts[2]);
}
