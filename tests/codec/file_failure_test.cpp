// What the file functions report when a file cannot be used, and that the
// files involved are left as they were.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "codec/base64.h"
#include "tests/support/process.h"

namespace {

// Uses lstat, so a symlink counts as existing even when its target does not. Any lstat failure
// reads as absent.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

using convert_fn = b64_result (*)(const char*, const char*);

// One row per conversion direction. The content has to be valid input, so that a test which gets
// past opening its files fails for the reason it sets up and not because of the text.
struct direction {
  const char* name;
  convert_fn convert;
  const char* content;  // a valid input for this direction
  friend void PrintTo(const direction& d, std::ostream* os) { *os << d.name; }
};

// The decode text holds three groups with a line feed between the second and third, and stands for
// the nine bytes "foobarfoo".
const direction DIRECTIONS[] = {
    {"encode", encode_file, "some bytes to encode"},
    {"decode", decode_file, "Zm9vYmFy\nZm9v"},
};

// `dir` must stay declared before `in` and `out`, whose initializers use it. The fixture only
// builds the two paths. Each test creates the files it needs, and the missing-input tests rely on
// that.
class FileFailure : public testing::TestWithParam<direction> {
 protected:
  temp_dir dir;
  const std::string in = dir / "in";
  const std::string out = dir / "out";

  b64_result convert(const std::string& from, const std::string& to) {
    return GetParam().convert(from.c_str(), to.c_str());
  }
  // `error` is compared as an errno value, with 0 where no system call failed. The checks are
  // non-fatal, so a test still goes on to examine the files after a wrong result.
  static void expect(b64_result r, b64_failure failure, int error) {
    EXPECT_EQ(r.failure, failure);
    EXPECT_EQ(r.error, error) << "errno " << r.error << ": " << std::strerror(r.error);
  }
};

}  // namespace

TEST_P(FileFailure, MissingInputCreatesNoOutput) {
  expect(convert(in, out), b64_failure::open_input, ENOENT);
  EXPECT_FALSE(exists(out));
}

TEST_P(FileFailure, MissingInputLeavesAnExistingOutputAlone) {
  write_file(out, "precious");
  expect(convert(in, out), b64_failure::open_input, ENOENT);
  EXPECT_EQ(read_file(out), "precious");
}

TEST_P(FileFailure, DirectoryAsInputCreatesNoOutput) {
  // On Linux a directory can be opened read-only and only reading it gives EISDIR, yet the stage
  // expected here is open_input, not read_input.
  expect(convert(dir.path, out), b64_failure::open_input, EISDIR);
  EXPECT_FALSE(exists(out));
}

TEST_P(FileFailure, DirectoryAsInputLeavesAnExistingOutputAlone) {
  write_file(out, "precious");
  expect(convert(dir.path, out), b64_failure::open_input, EISDIR);
  EXPECT_EQ(read_file(out), "precious");
}

TEST_P(FileFailure, UnreadableInput) {
  // Root can open a file of mode 0, so the EACCES below would never come.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  write_file(in, GetParam().content);
  chmod(in.c_str(), 0);
  expect(convert(in, out), b64_failure::open_input, EACCES);
  EXPECT_FALSE(exists(out));
}

// A read that fails after the open succeeded: the first page of a
// process's own memory is never mapped.
TEST_P(FileFailure, InputThatFailsToRead) {
  expect(convert("/proc/self/mem", out), b64_failure::read_input, EIO);
}

TEST_P(FileFailure, OutputInAMissingDirectory) {
  write_file(in, GetParam().content);
  expect(convert(in, dir / "no/such/dir/out"), b64_failure::open_output, ENOENT);
  // Looks at the topmost missing component, so creating even part of the output's path would show.
  EXPECT_FALSE(exists(dir / "no"));
  EXPECT_EQ(read_file(in), GetParam().content);
}

TEST_P(FileFailure, DirectoryAsOutput) {
  write_file(in, GetParam().content);
  std::filesystem::create_directory(out);
  expect(convert(in, out), b64_failure::open_output, EISDIR);
  EXPECT_EQ(read_file(in), GetParam().content);
}

TEST_P(FileFailure, FullDiskAsOutput) {
  write_file(in, GetParam().content);
  // /dev/full opens normally and fails each write with ENOSPC. The content is only a few bytes, so
  // an error that surfaces as late as a final flush has to be reported too.
  expect(convert(in, "/dev/full"), b64_failure::write_output, ENOSPC);
  EXPECT_EQ(read_file(in), GetParam().content);
}

// The output path names the input file itself: refused before the output
// is opened (which would truncate it), the file unchanged.
TEST_P(FileFailure, OutputIsTheInputBySamePath) {
  write_file(in, GetParam().content);
  expect(convert(in, in), b64_failure::same_file, 0);
  EXPECT_EQ(read_file(in), GetParam().content);
}

TEST_P(FileFailure, OutputIsTheInputByAnotherSpelling) {
  // The directory must really exist: the system looks up "sub" before it applies "..", and would
  // otherwise give ENOENT.
  std::filesystem::create_directory(dir / "sub");
  write_file(in, GetParam().content);
  expect(convert(in, dir / "sub/../in"), b64_failure::same_file, 0);
  expect(convert(dir / "./in", in), b64_failure::same_file, 0);
  EXPECT_EQ(read_file(in), GetParam().content);
}

TEST_P(FileFailure, OutputIsTheInputByHardLink) {
  write_file(in, GetParam().content);
  // Two names for one inode, which comparing resolved paths cannot reveal. Without the link, `out`
  // would be an ordinary new file and the conversion would have nothing to refuse.
  ASSERT_EQ(link(in.c_str(), out.c_str()), 0);
  expect(convert(in, out), b64_failure::same_file, 0);
  EXPECT_EQ(read_file(in), GetParam().content);
}

TEST_P(FileFailure, OutputIsTheInputBySymlink) {
  write_file(in, GetParam().content);
  // Opening `out` for writing would follow the link and truncate `in`.
  ASSERT_EQ(symlink(in.c_str(), out.c_str()), 0);
  expect(convert(in, out), b64_failure::same_file, 0);
  EXPECT_EQ(read_file(in), GetParam().content);
}

TEST_P(FileFailure, InputIsASymlinkToTheOutput) {
  // Here the regular file is `out` and the link is the input, so the content to protect is read
  // back through `out`.
  write_file(out, GetParam().content);
  ASSERT_EQ(symlink(out.c_str(), in.c_str()), 0);
  expect(convert(in, out), b64_failure::same_file, 0);
  EXPECT_EQ(read_file(out), GetParam().content);
}

// Devices are not files to lose: one given as both is used as asked.
TEST_P(FileFailure, DeviceAsBothIsNotRefused) {
  // /dev/null reads as empty, so this also expects empty input to succeed in both directions.
  expect(convert("/dev/null", "/dev/null"), b64_failure::none, 0);
  write_file(in, GetParam().content);
  expect(convert(in, "/dev/null"), b64_failure::none, 0);
}

// The row's name becomes the test name's suffix, as in Both/FileFailure.UnreadableInput/encode, so
// it must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Both, FileFailure, testing::ValuesIn(DIRECTIONS),
                         [](const testing::TestParamInfo<direction>& info) { return std::string(info.param.name); });
