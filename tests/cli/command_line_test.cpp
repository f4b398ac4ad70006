// The command line, by running the built tool: what it prints on standard
// output, byte for byte, its status, and that standard error stays empty.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "cli/tool_main.h"
#include "support/random_data.h"
#include "support/reference_codec.h"
#include "tests/harness/files.h"
#include "tests/harness/process.h"

namespace {

std::string usage(const std::string& program) {
  return "You forgot something, dear user.\nHave you tried " + program + " [-e/-d] infile outfile?";
}

enum class prints { usage, notice, nothing };

struct row {
  const char* name;
  std::vector<std::string> args;  // "@data", "@text", "@out" stand for paths
  int status;
  prints out;
  const char* output;  // what the output file holds, or null for none made
  friend void PrintTo(const row& r, std::ostream* os) { *os << r.name; }
};

const row ROWS[] = {
    {"NoArguments", {}, 1, prints::usage, nullptr},
    {"LicenseAlone", {"-license"}, 0, prints::notice, nullptr},
    {"LicenseAndOneMore", {"-license", "@out"}, 1, prints::usage, nullptr},
    {"LicenseAndTwoMore", {"-license", "@data", "@out"}, 1, prints::usage, nullptr},
    {"LicenseAndThreeMore", {"-license", "@data", "@out", "x"}, 1, prints::usage, nullptr},
    {"LicenseMisspelt", {"-licence"}, 1, prints::usage, nullptr},
    {"LicenseWithTwoDashes", {"--license"}, 1, prints::usage, nullptr},
    {"ModeAlone", {"-e"}, 1, prints::usage, nullptr},
    {"EncodeWithOnePath", {"-e", "@data"}, 1, prints::usage, nullptr},
    {"DecodeWithOnePath", {"-d", "@text"}, 1, prints::usage, nullptr},
    {"EncodeUpperCase", {"-E", "@data", "@out"}, 1, prints::usage, nullptr},
    {"DecodeUpperCase", {"-D", "@text", "@out"}, 1, prints::usage, nullptr},
    {"EncodeTwoDashes", {"--e", "@data", "@out"}, 1, prints::usage, nullptr},
    {"EncodeNoDash", {"e", "@data", "@out"}, 1, prints::usage, nullptr},
    {"EncodeLongWord", {"-encode", "@data", "@out"}, 1, prints::usage, nullptr},
    {"EncodeTrailingSpace", {"-e ", "@data", "@out"}, 1, prints::usage, nullptr},
    {"EmptyMode", {"", "@data", "@out"}, 1, prints::usage, nullptr},
    {"PathBeforeMode", {"@data", "-e", "@out"}, 1, prints::usage, nullptr},
    {"Encode", {"-e", "@data", "@out"}, 0, prints::nothing, "Zm9vYmFy"},
    {"Decode", {"-d", "@text", "@out"}, 0, prints::nothing, "foobar"},
    {"DecodeWithExtras", {"-d", "@text", "@out", "extra"}, 0, prints::nothing, "foobar"},
    {"EncodeWithExtras", {"-e", "@data", "@out", "x", "-d"}, 0, prints::nothing, "Zm9vYmFy"},
    {"EncodeTextAgain", {"-e", "@text", "@out"}, 0, prints::nothing, "Wm05dlltRnk="},
};

class CommandLine : public testing::TestWithParam<row> {
 protected:
  temp_dir dir;
};

}  // namespace

TEST_P(CommandLine, Row) {
  const row& r = GetParam();
  write_file(dir / "data", "foobar");
  write_file(dir / "text", "Zm9vYmFy");
  std::vector<std::string> args;
  for (const std::string& a : r.args)
    args.push_back(a.empty() || a[0] != '@' ? a : dir / a.substr(1));

  const child_result got = run_b64(args);

  EXPECT_EQ(got.status, r.status);
  switch (r.out) {
    case prints::usage:
      EXPECT_EQ(got.out, usage("b64"));
      break;
    case prints::notice:
      EXPECT_EQ(got.out, std::string(license_notice) + "\n");
      break;
    case prints::nothing:
      EXPECT_EQ(got.out, "");
      break;
  }
  EXPECT_EQ(got.err, "");
  if (r.output != nullptr) {
    EXPECT_EQ(read_file(dir / "out"), r.output);
  } else {
    EXPECT_FALSE(exists(dir / "out")) << "no output may be made";
  }
  EXPECT_EQ(read_file(dir / "data"), "foobar");
  EXPECT_EQ(read_file(dir / "text"), "Zm9vYmFy");
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLine, testing::ValuesIn(ROWS),
                         [](const testing::TestParamInfo<row>& info) {
                           return std::string(info.param.name);
                         });

// The notice is a multi-line text of its own ending in a line break, and
// printing it adds one more.
TEST(Notice, EndsInTwoLineFeeds) {
  const std::string notice = license_notice;
  ASSERT_GT(notice.size(), 1u);
  EXPECT_EQ(notice.back(), '\n');
  EXPECT_GT(std::count(notice.begin(), notice.end(), '\n'), 2);
  const child_result got = run_b64({"-license"});
  ASSERT_GE(got.out.size(), 2u);
  EXPECT_EQ(got.out.substr(got.out.size() - 2), "\n\n");
}

// Its first line names the tool and the version the build was given.
TEST(Notice, NamesTheToolAndItsVersion) {
  const child_result got = run_b64({"-license"});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out.substr(0, got.out.find('\n')),
            "b64 " B64_VERSION ": Base64 file encoder and decoder.");
  EXPECT_NE(std::string(B64_VERSION).find('.'), std::string::npos) << "no version: " B64_VERSION;
}

// Entry 0 is the name the usage message shows, whatever it is; it is never
// taken as a format.
class ProgramName : public testing::TestWithParam<std::string> {};

TEST_P(ProgramName, NamedInUsage) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-e", "x"}, {"-x", "in", "out"}, {"-license", "x"}}) {
    child_run run;
    run.argv = {GetParam()};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    const child_result got = run_child(run);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, usage(GetParam()));
    EXPECT_EQ(got.err, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Names, ProgramName,
                         testing::Values("b64", "/usr/local/bin/b64", "./renamed-tool", "%s%n%d%%",
                                         "name with spaces", "x"));

// With no entry 0 at all the message names the tool itself. Linux (since
// 5.18) starts such a process with one empty string as entry 0 instead of
// none, so the tool must take an empty entry 0 as missing too.
TEST(EmptyArgumentVector, UsageNamesTheTool) {
  child_run run;  // argv stays empty
  const child_result got = run_child(run);
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, usage("b64"));
  EXPECT_EQ(got.err, "");
}

// The same in the front end itself, with a count of 0 and a null entry 0,
// as a platform that passes an empty vector on hands it over.
TEST(EmptyArgumentVector, ToolMainNamesTheTool) {
  char* argv[] = {nullptr};
  char* envp[] = {nullptr};
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  const int status = tool_main(0, argv, envp);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), usage("b64"));
  EXPECT_EQ(status, 1);
}

// The input is read to its end rather than measured, so pipes work both
// ways, across many of the tool's blocks.
TEST(Streams, EncodeAndDecodeThroughPipes) {
  std::mt19937 rng(31);
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{54}, std::size_t{100000},
                        B64_FILE_BLOCK, std::size_t{400001}}) {
    const std::string data = random_bytes(rng, n);
    const child_result enc = run_b64({"-e", "/dev/stdin", "/dev/stdout"}, data);
    EXPECT_EQ(enc.status, 0);
    EXPECT_EQ(enc.err, "");
    ASSERT_EQ(enc.out, reference_encode(data)) << n;
    const child_result dec = run_b64({"-d", "/dev/stdin", "/dev/stdout"}, enc.out);
    EXPECT_EQ(dec.status, 0);
    EXPECT_EQ(dec.err, "");
    ASSERT_EQ(dec.out, data) << n;
  }
}
