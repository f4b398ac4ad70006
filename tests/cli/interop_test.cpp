// Texts from other Base64 producers decode to the original bytes, and the
// tool's own text decodes with them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/random_data.h"
#include "tests/harness/files.h"
#include "tests/harness/process.h"

namespace {

// The program's full path from PATH, or "" when it is not installed.
std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string d;
  while (std::getline(dirs, d, ':')) {
    std::string p = (d.empty() ? "." : d) + "/" + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

child_result run_program(const std::string& path, const std::vector<std::string>& argv,
                         const std::string& input) {
  child_run run;
  run.path = path;
  run.argv = argv;
  run.input = input;
  return run_child(run);
}

const std::size_t SIZES[] = {0, 1, 2, 3, 54, 1000, 100000};

struct producer {
  const char* name;
  const char* program;
  std::vector<std::string> argv;  // encodes standard input to standard output
  friend void PrintTo(const producer& p, std::ostream* os) { *os << p.name; }
};

const producer PRODUCERS[] = {
    {"base64_w0", "base64", {"base64", "-w", "0"}},
    {"base64_w64", "base64", {"base64", "-w", "64"}},
    {"base64_w76", "base64", {"base64", "-w", "76"}},
    {"base64_w72", "base64", {"base64", "-w", "72"}},
    {"base64_default", "base64", {"base64"}},
    {"openssl", "openssl", {"openssl", "base64"}},
    {"openssl_A", "openssl", {"openssl", "base64", "-A"}},
};

class FromProducer : public testing::TestWithParam<producer> {
 protected:
  temp_dir dir;
};

}  // namespace

TEST_P(FromProducer, DecodesToTheOriginalBytes) {
  const producer& p = GetParam();
  const std::string program = find_program(p.program);
  if (program.empty()) GTEST_SKIP() << p.program << " is not installed";
  std::mt19937 rng(76);
  for (std::size_t n : SIZES) {
    const std::string data = random_bytes(rng, n);
    const child_result made = run_program(program, p.argv, data);
    ASSERT_EQ(made.status, 0) << made.err;
    for (const std::string& text : {made.out, with_crlf(made.out)}) {
      write_file(dir / "text", text);
      const child_result got = run_b64({"-d", dir / "text", dir / "out"});
      EXPECT_EQ(got.status, 0);
      EXPECT_EQ(got.err, "");
      ASSERT_EQ(read_file(dir / "out"), data)
          << n << " bytes" << (text.find('\r') != std::string::npos ? ", CRLF" : "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Producers, FromProducer, testing::ValuesIn(PRODUCERS),
                         [](const testing::TestParamInfo<producer>& info) {
                           return std::string(info.param.name);
                         });

class ToConsumer : public testing::TestWithParam<producer> {
 protected:
  temp_dir dir;
};

// The tool's text, lines of 72 with no line feed after a padded group,
// decodes with the other tools too.
TEST_P(ToConsumer, DecodesTheToolsText) {
  const producer& p = GetParam();
  const std::string program = find_program(p.program);
  if (program.empty()) GTEST_SKIP() << p.program << " is not installed";
  std::mt19937 rng(72);
  for (std::size_t n : {0u, 1u, 2u, 3u, 53u, 54u, 55u, 108u, 1000u, 100000u}) {
    const std::string data = random_bytes(rng, n);
    write_file(dir / "data", data);
    const child_result enc = run_b64({"-e", dir / "data", dir / "text"});
    ASSERT_EQ(enc.status, 0);
    std::string text = read_file(dir / "text");
    // openssl takes a text of one line only when that line is ended; that
    // is its own limit, and the line feed changes nothing for the others.
    if (p.program == std::string("openssl") && !text.empty() && text.back() != '\n') text += '\n';
    const child_result got = run_program(program, p.argv, text);
    EXPECT_EQ(got.status, 0) << got.err;
    ASSERT_EQ(got.out, data) << n << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Consumers, ToConsumer,
    testing::Values(producer{"base64", "base64", {"base64", "-d"}},
                    producer{"openssl", "openssl", {"openssl", "base64", "-d"}}),
    [](const testing::TestParamInfo<producer>& info) { return std::string(info.param.name); });
