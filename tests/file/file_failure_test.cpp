// What the file functions report when a file cannot be used, and that the
// files involved are left as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "file/file.h"
#include "tests/harness/files.h"

namespace {

using convert_fn = b64_result (*)(const char*, const char*);

struct direction {
  const char* name;
  convert_fn convert;
  const char* content;  // a valid input for this direction
  friend void PrintTo(const direction& d, std::ostream* os) { *os << d.name; }
};

const direction DIRECTIONS[] = {
    {"encode", encode_file, "some bytes to encode"},
    {"decode", decode_file, "Zm9vYmFy\nZm9v"},
};

class FileFailure : public testing::TestWithParam<direction> {
 protected:
  temp_dir dir;
  const std::string in = dir / "in";
  const std::string out = dir / "out";

  b64_result convert(const std::string& from, const std::string& to) {
    return GetParam().convert(from.c_str(), to.c_str());
  }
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
  expect(convert(dir.path, out), b64_failure::open_input, EISDIR);
  EXPECT_FALSE(exists(out));
}

TEST_P(FileFailure, DirectoryAsInputLeavesAnExistingOutputAlone) {
  write_file(out, "precious");
  expect(convert(dir.path, out), b64_failure::open_input, EISDIR);
  EXPECT_EQ(read_file(out), "precious");
}

TEST_P(FileFailure, UnreadableInput) {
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
  expect(convert(in, dir / "no/such/dir/out"), b64_failure::create_output, ENOENT);
  EXPECT_FALSE(exists(dir / "no"));
  EXPECT_EQ(read_file(in), GetParam().content);
}

TEST_P(FileFailure, DirectoryAsOutput) {
  write_file(in, GetParam().content);
  std::filesystem::create_directory(out);
  expect(convert(in, out), b64_failure::open_output, EISDIR);
  EXPECT_EQ(read_file(in), GetParam().content);
}

// An existing output that cannot be emptied (a memory file sealed against
// shrinking, named through its descriptor) is reported as such, not as one
// that could not be created, and keeps its content.
TEST_P(FileFailure, OutputThatCannotBeEmptied) {
  write_file(in, GetParam().content);
  const int fd = memfd_create("unshrinkable", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(write(fd, "old", 3), 3);
  ASSERT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK), 0) << std::strerror(errno);
  const std::string name = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
  expect(convert(in, name), b64_failure::empty_output, EPERM);
  char held[4] = {};
  EXPECT_EQ(pread(fd, held, sizeof held, 0), 3);
  EXPECT_STREQ(held, "old");
  close(fd);
}

// With a descriptor limit of 3 and descriptor 0 free, the input opens as 0
// and cannot be moved above 2: too many open files, as a plain open says.
TEST_P(FileFailure, NoDescriptorToSpareIsTooManyOpenFiles) {
  write_file(in, GetParam().content);
  // The child calls nothing of the test's: a sanitizer's first report check
  // there may need a descriptor of its own.
  const convert_fn convert_it = GetParam().convert;
  const char* in_path = in.c_str();
  const char* out_path = out.c_str();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit three{3, 3};
    close(0);
    if (setrlimit(RLIMIT_NOFILE, &three) != 0) _exit(254);
    const b64_result r = convert_it(in_path, out_path);
    _exit(r.failure == b64_failure::open_input ? r.error : 255);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), EMFILE) << "254: no limit set; 255: another failure; else errno";
  EXPECT_FALSE(exists(out));
}

TEST_P(FileFailure, FullDiskAsOutput) {
  write_file(in, GetParam().content);
  expect(convert(in, "/dev/full"), b64_failure::write_output, ENOSPC);
  EXPECT_EQ(read_file(in), GetParam().content);
}

namespace {

// The output names the input file itself, by any name: refused before
// anything is written (the output is opened without truncation and compared
// as opened), the file unchanged.
struct same_file_case {
  const char* name;
  // Lays out the directory around the file at `file` (which holds the
  // direction's content); returns the input and output paths.
  std::pair<std::string, std::string> (*setup)(const temp_dir& dir, const std::string& file);
  friend void PrintTo(const same_file_case& c, std::ostream* os) { *os << c.name; }
};

const same_file_case SAME_FILE_CASES[] = {
    {"SamePath",
     [](const temp_dir&, const std::string& f) {
       return std::pair{f, f};
     }},
    {"OutputByAnotherSpelling",
     [](const temp_dir& d, const std::string& f) {
       std::filesystem::create_directory(d / "sub");
       return std::pair{f, d / "sub/../in"};
     }},
    {"InputByAnotherSpelling",
     [](const temp_dir& d, const std::string& f) {
       return std::pair{d / "./in", f};
     }},
    {"OutputByHardLink",
     [](const temp_dir& d, const std::string& f) {
       EXPECT_EQ(link(f.c_str(), (d / "out").c_str()), 0);
       return std::pair{f, d / "out"};
     }},
    {"OutputBySymlink",
     [](const temp_dir& d, const std::string& f) {
       EXPECT_EQ(symlink(f.c_str(), (d / "out").c_str()), 0);
       return std::pair{f, d / "out"};
     }},
    {"InputIsASymlinkToTheOutput",
     [](const temp_dir& d, const std::string& f) {
       EXPECT_EQ(symlink(f.c_str(), (d / "link").c_str()), 0);
       return std::pair{d / "link", f};
     }},
};

class SameFile : public testing::TestWithParam<std::tuple<direction, same_file_case>> {
 protected:
  temp_dir dir;
};

}  // namespace

TEST_P(SameFile, IsRefusedAndLeftUnchanged) {
  const auto& [d, c] = GetParam();
  const std::string file = dir / "in";
  write_file(file, d.content);
  const auto [in, out] = c.setup(dir, file);
  const b64_result r = d.convert(in.c_str(), out.c_str());
  EXPECT_EQ(r.failure, b64_failure::same_file);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(read_file(file), d.content);
}

INSTANTIATE_TEST_SUITE_P(
    Both, SameFile,
    testing::Combine(testing::ValuesIn(DIRECTIONS), testing::ValuesIn(SAME_FILE_CASES)),
    [](const testing::TestParamInfo<std::tuple<direction, same_file_case>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// An input that fails on its first read leaves an existing output as it
// was: it is emptied only once there is something to put in its place.
TEST_P(FileFailure, InputThatFailsToReadLeavesAnExistingOutputAlone) {
  write_file(out, "precious");
  expect(convert("/proc/self/mem", out), b64_failure::read_input, EIO);
  EXPECT_EQ(read_file(out), "precious");
}

// An output of the same file system that is a different file is no refusal,
// and is emptied before it is written: a longer old content leaves nothing.
TEST_P(FileFailure, ExistingOutputIsReplacedWhole) {
  write_file(in, GetParam().content);
  write_file(out, std::string(3 * B64_FILE_BLOCK, 'x'));
  expect(convert(in, out), b64_failure::none, 0);
  EXPECT_EQ(read_file(out).find('x'), std::string::npos);
  EXPECT_LT(read_file(out).size(), 100u);
}

// Devices are not files to lose: one given as both is used as asked.
TEST_P(FileFailure, DeviceAsBothIsNotRefused) {
  expect(convert("/dev/null", "/dev/null"), b64_failure::none, 0);
  write_file(in, GetParam().content);
  expect(convert(in, "/dev/null"), b64_failure::none, 0);
}

INSTANTIATE_TEST_SUITE_P(Both, FileFailure, testing::ValuesIn(DIRECTIONS),
                         [](const testing::TestParamInfo<direction>& info) {
                           return std::string(info.param.name);
                         });
