// Conversions that fail, seen from outside: one line on standard error
// naming the program, the path and the system's reason; nothing on
// standard output; status 1; the files involved left as they were.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/process.h"

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

struct failure_row {
  const char* name;
  // Lays out the directory; returns the input and output paths.
  std::function<std::pair<std::string, std::string>(const temp_dir&)> setup;
  int error;            // errno named in the message; 0 for the same-file refusal
  bool names_input;     // the message names the input path, else the output path
  const char* content;  // what the file at dir/"keep" must still hold, or null
  bool output_absent;   // dir/"out" must not exist afterwards
  friend void PrintTo(const failure_row& r, std::ostream* os) { *os << r.name; }
};

const char KEEP[] = "Zm9vYmFy\nZm9v";

std::string keep(const temp_dir& d) {
  write_file(d / "keep", KEEP);
  return d / "keep";
}

const failure_row ROWS[] = {
    {"MissingInput", [](const temp_dir& d) { return std::pair{d / "missing", d / "out"}; }, ENOENT, true,
     nullptr, true},
    {"MissingInputExistingOutput",
     [](const temp_dir& d) { return std::pair{d / "missing", keep(d)}; }, ENOENT, true, KEEP, false},
    {"DirectoryAsInput", [](const temp_dir& d) { return std::pair{d.path, d / "out"}; }, EISDIR, true, nullptr,
     true},
    {"DirectoryAsInputExistingOutput", [](const temp_dir& d) { return std::pair{d.path, keep(d)}; }, EISDIR, true,
     KEEP, false},
    {"InputFailsToRead", [](const temp_dir&) { return std::pair<std::string, std::string>{"/proc/self/mem", "/dev/null"}; },
     EIO, true, nullptr, true},
    {"OutputInMissingDirectory", [](const temp_dir& d) { return std::pair{keep(d), d / "none/out"}; }, ENOENT,
     false, KEEP, true},
    {"DirectoryAsOutput",
     [](const temp_dir& d) {
       std::filesystem::create_directory(d / "sub");
       return std::pair{keep(d), d / "sub"};
     },
     EISDIR, false, KEEP, true},
    {"FullDisk", [](const temp_dir& d) { return std::pair<std::string, std::string>{keep(d), "/dev/full"}; },
     ENOSPC, false, KEEP, true},
    {"SamePath", [](const temp_dir& d) { return std::pair{keep(d), d / "keep"}; }, 0, false, KEEP, true},
    {"SameFileOtherSpelling", [](const temp_dir& d) { return std::pair{keep(d), d / "./keep"}; }, 0, false, KEEP,
     true},
    {"SameFileByHardLink",
     [](const temp_dir& d) {
       const std::string k = keep(d);
       if (link(k.c_str(), (d / "link").c_str()) != 0) ADD_FAILURE() << "link";
       return std::pair{k, d / "link"};
     },
     0, false, KEEP, true},
    {"SameFileBySymlink",
     [](const temp_dir& d) {
       const std::string k = keep(d);
       if (symlink(k.c_str(), (d / "link").c_str()) != 0) ADD_FAILURE() << "symlink";
       return std::pair{k, d / "link"};
     },
     0, false, KEEP, true},
};

class Failure : public testing::TestWithParam<std::tuple<failure_row, std::string>> {
 protected:
  temp_dir dir;
};

}  // namespace

TEST_P(Failure, ReportedOnceOnStandardError) {
  const auto& [r, mode] = GetParam();
  const auto [in, out] = r.setup(dir);
  const child_result got = run_b64({mode, in, out});

  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err.rfind("b64: ", 0), 0u) << got.err;
  EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1) << got.err;
  EXPECT_EQ(got.err.back(), '\n');
  EXPECT_NE(got.err.find(r.names_input ? in : out), std::string::npos) << got.err;
  if (r.error != 0) {
    const std::string reason = std::string(": ") + std::strerror(r.error) + "\n";
    ASSERT_GE(got.err.size(), reason.size());
    EXPECT_EQ(got.err.substr(got.err.size() - reason.size()), reason) << got.err;
  }
  if (r.content != nullptr) {
    EXPECT_EQ(read_file(dir / "keep"), r.content);
  }
  if (r.output_absent) {
    EXPECT_FALSE(exists(dir / "out"));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Failure,
                         testing::Combine(testing::ValuesIn(ROWS),
                                          testing::Values(std::string("-e"), std::string("-d"))),
                         [](const testing::TestParamInfo<std::tuple<failure_row, std::string>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::string(std::get<1>(info.param)) == "-e" ? "_encode" : "_decode");
                         });

// A device given as both input and output is used, not refused.
TEST(Devices, NullAsBothIsNotRefused) {
  for (const char* mode : {"-e", "-d"}) {
    const child_result got = run_b64({mode, "/dev/null", "/dev/null"});
    EXPECT_EQ(got.status, 0) << mode;
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "");
  }
}
