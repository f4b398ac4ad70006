// Conversions that fail, seen from outside: one line on standard error
// naming the program, the path (quoted where it must be, to keep the line
// one line and the name unambiguous) and the system's reason; nothing on
// standard output; status 1; the files involved left as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/harness/files.h"
#include "tests/harness/process.h"

namespace {

struct failure_row {
  const char* name;
  // Lays out the files under `base`; returns the input and output paths.
  std::function<std::pair<std::string, std::string>(const std::string& base)> setup;
  const char* verb;     // the message's "cannot ..." words; null for the same-file refusal
  int error;            // errno named in the message; 0 for the same-file refusal
  bool names_input;     // the message names the input path, else the output path
  const char* content;  // what the file at base/"keep" must still hold, or null
  bool output_absent;   // base/"out" must not exist afterwards
  bool untouched;       // nothing under base is added, removed or changed
  // Words between the path and the reason.
  const char* after_path = "";
  friend void PrintTo(const failure_row& r, std::ostream* os) { *os << r.name; }
};

const char KEEP[] = "Zm9vYmFy\nZm9v";

std::string keep(const std::string& base) {
  write_file(base + "/keep", KEEP);
  return base + "/keep";
}

// A name under `base` for a fixed path, so that the path in the message is
// the case's own.
std::string link_to(const std::string& target, const std::string& base, const std::string& name) {
  if (symlink(target.c_str(), (base + "/" + name).c_str()) != 0)
    ADD_FAILURE() << "symlink " << name;
  return base + "/" + name;
}

// An existing output that cannot be emptied: a memory file of this process
// sealed against shrinking, named through its descriptor, which the tool
// opens as a file like any other.
std::string unshrinkable() {
  static const int fd = [] {
    const int f = memfd_create("unshrinkable", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (f < 0 || write(f, "old", 3) != 3 || fcntl(f, F_ADD_SEALS, F_SEAL_SHRINK) != 0)
      ADD_FAILURE() << "sealed memory file: " << std::strerror(errno);
    return f;
  }();
  return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
}

using paths = std::pair<std::string, std::string>;

const failure_row ROWS[] = {
    {"MissingInput",
     [](const std::string& b) {
       return paths{b + "/missing", b + "/out"};
     },
     "cannot open", ENOENT, true, nullptr, true, true},
    {"MissingInputExistingOutput",
     [](const std::string& b) {
       return paths{b + "/missing", keep(b)};
     },
     "cannot open", ENOENT, true, KEEP, false, true},
    {"DirectoryAsInput",
     [](const std::string& b) {
       return paths{b, b + "/out"};
     },
     "cannot open", EISDIR, true, nullptr, true, true},
    {"DirectoryAsInputExistingOutput",
     [](const std::string& b) {
       return paths{b, keep(b)};
     },
     "cannot open", EISDIR, true, KEEP, false, true},
    {"InputFailsToRead",
     [](const std::string&) {
       return paths{"/proc/self/mem", "/dev/null"};
     },
     "cannot read", EIO, true, nullptr, true, true},
    {"InputFailsToReadByName",
     [](const std::string& b) {
       return paths{link_to("/proc/self/mem", b, "mem"), b + "/new"};
     },
     "cannot read", EIO, true, nullptr, false, false},
    // An input that fails on its first read leaves an existing output as it was.
    {"InputFailsToReadExistingOutput",
     [](const std::string& b) {
       return paths{link_to("/proc/self/mem", b, "mem"), keep(b)};
     },
     "cannot read", EIO, true, KEEP, false, true},
    {"OutputInMissingDirectory",
     [](const std::string& b) {
       return paths{keep(b), b + "/none/out"};
     },
     "cannot create", ENOENT, false, KEEP, true, true},
    {"DirectoryAsOutput",
     [](const std::string& b) {
       std::filesystem::create_directory(b + "/sub");
       write_file(b + "/sub/inside", "keep");
       return paths{keep(b), b + "/sub"};
     },
     "cannot open", EISDIR, false, KEEP, true, true, " for writing"},
    // A path through a file leads to nothing: an output to be created.
    {"OutputUnderAFile",
     [](const std::string& b) {
       return paths{keep(b), b + "/keep/out"};
     },
     "cannot create", ENOTDIR, false, KEEP, true, true},
    // A name too long to exist cannot name an existing output either.
    {"OutputNameTooLong",
     [](const std::string& b) {
       return paths{keep(b), b + "/" + std::string(NAME_MAX + 1, 'o')};
     },
     "cannot create", ENAMETOOLONG, false, KEEP, true, true},
    {"OutputThatCannotBeEmptied",
     [](const std::string& b) {
       return paths{keep(b), unshrinkable()};
     },
     "cannot empty", EPERM, false, KEEP, true, true},
    {"FullDisk",
     [](const std::string& b) {
       return paths{keep(b), "/dev/full"};
     },
     "cannot write", ENOSPC, false, KEEP, true, true},
    {"FullDiskByName",
     [](const std::string& b) {
       return paths{keep(b), link_to("/dev/full", b, "full")};
     },
     "cannot write", ENOSPC, false, KEEP, true, true},
    {"SamePath",
     [](const std::string& b) {
       return paths{keep(b), b + "/keep"};
     },
     nullptr, 0, false, KEEP, true, true},
    {"SameFileOtherSpelling",
     [](const std::string& b) {
       return paths{keep(b), b + "/./keep"};
     },
     nullptr, 0, false, KEEP, true, true},
    {"SameFileByHardLink",
     [](const std::string& b) {
       const std::string k = keep(b);
       if (link(k.c_str(), (b + "/link").c_str()) != 0) ADD_FAILURE() << "link";
       return paths{k, b + "/link"};
     },
     nullptr, 0, false, KEEP, true, true},
    {"SameFileBySymlink",
     [](const std::string& b) {
       return paths{keep(b), link_to(b + "/keep", b, "link")};
     },
     nullptr, 0, false, KEEP, true, true},
    {"EmptyInputPath",
     [](const std::string& b) {
       return paths{"", b + "/out"};
     },
     "cannot open", ENOENT, true, nullptr, true, true},
    {"EmptyOutputPath",
     [](const std::string& b) {
       return paths{keep(b), ""};
     },
     "cannot create", ENOENT, false, KEEP, true, true},
};

// The directory the files of a case lie in: an ordinary name, or one that a
// message must quote to stay one line and name the file unambiguously.
struct place {
  const char* name;
  const char* dir;  // under the test's directory; "" for the directory itself
  bool quoted;      // the message must quote paths under it
  friend void PrintTo(const place& p, std::ostream* os) { *os << p.name; }
};

const place PLACES[] = {
    {"Plain", "", false},        {"Utf8", "caf\xc3\xa9", false}, {"LineFeed", "a\nb", true},
    {"Tab", "tab\there", true},  {"Quote", "it's", true},        {"Space", "a b", true},
    {"Escape", "\x1b[1m", true}, {"Dollar", "$HOME", true},
};

// Everything below `dir`, each name with what it is and holds (links not
// followed), to show that a run left it as it was.
std::vector<std::string> tree(const std::string& dir) {
  std::vector<std::string> entries;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string name = e.path().string().substr(dir.size());
    if (e.is_symlink())
      entries.push_back(name + " -> " + std::filesystem::read_symlink(e.path()).string());
    else if (e.is_directory())
      entries.push_back(name + "/");
    else if (e.is_regular_file())
      entries.push_back(name + ": " + read_file(e.path().string()));
    else
      entries.push_back(name + " (neither file nor directory)");
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// What bash makes of a word: the path a quoted name in a message stands for.
std::string as_bash_reads(const std::string& word) {
  child_run run;
  run.path = "/bin/bash";
  run.argv = {"bash", "-c", "printf %s " + word};
  const child_result got = run_child(run);
  EXPECT_EQ(got.status, 0) << got.err;
  return got.out;
}

using failure_param = std::tuple<failure_row, std::string, place>;

class Failure : public testing::TestWithParam<failure_param> {
 protected:
  temp_dir dir;
};

}  // namespace

TEST_P(Failure, ReportedOnceOnStandardError) {
  const auto& [r, mode, where] = GetParam();
  const std::string base = where.dir[0] == '\0' ? dir.path : dir / where.dir;
  std::filesystem::create_directories(base);
  const auto [in, out] = r.setup(base);
  const std::vector<std::string> before = tree(base);
  const child_result got = run_b64({mode, in, out});

  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "");
  ASSERT_FALSE(got.err.empty());
  EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1) << got.err;
  EXPECT_EQ(got.err.back(), '\n');
  const std::string prefix = r.verb != nullptr ? std::string("b64: ") + r.verb + " " : "b64: ";
  const std::string suffix = r.verb != nullptr
                                 ? r.after_path + std::string(": ") + std::strerror(r.error) + "\n"
                                 : ": output is the input file, refusing to overwrite it\n";
  ASSERT_GE(got.err.size(), prefix.size() + suffix.size()) << got.err;
  EXPECT_EQ(got.err.substr(0, prefix.size()), prefix) << got.err;
  EXPECT_EQ(got.err.substr(got.err.size() - suffix.size()), suffix) << got.err;
  // The name as shown: the path itself when it is ordinary, else a quoted
  // form that reads back as the path.
  const std::string path = r.names_input ? in : out;
  const std::string shown =
      got.err.substr(prefix.size(), got.err.size() - prefix.size() - suffix.size());
  const bool under_place = path.rfind(base, 0) == 0;  // fixed paths such as /dev/full are not
  const bool ordinary = !path.empty() && !(under_place && where.quoted);
  if (ordinary) {
    EXPECT_EQ(shown, path);
  } else {
    EXPECT_NE(shown, path);
    EXPECT_EQ(as_bash_reads(shown), path) << shown;
    for (const char c : shown)
      EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << "control byte in " << shown;
  }
  if (r.content != nullptr) {
    EXPECT_EQ(read_file(base + "/keep"), r.content);
  }
  if (r.output_absent) {
    EXPECT_FALSE(exists(base + "/out"));
  }
  if (r.untouched) {
    EXPECT_EQ(tree(base), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Failure,
                         testing::Combine(testing::ValuesIn(ROWS),
                                          testing::Values(std::string("-e"), std::string("-d")),
                                          testing::ValuesIn(PLACES)),
                         [](const testing::TestParamInfo<failure_param>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == "-e" ? "_encode_" : "_decode_") +
                                  std::get<2>(info.param).name;
                         });

// With no descriptor to spare above 2 (a limit of 3, standard input
// closed), the input opens as descriptor 0 and cannot be moved up: too many
// open files, as a plain open would have said.
TEST(Descriptors, NoneToSpareIsTooManyOpenFiles) {
  if (child_emulated) GTEST_SKIP() << "the emulator needs descriptors of its own";
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "ASan's start-up loops for ever when it cannot reserve descriptors";
#endif
  temp_dir dir;
  const std::string in = dir / "in";
  const std::string out = dir / "out";
  write_file(in, "foo");
  for (const char* mode : {"-e", "-d"}) {
    child_run run;
    run.path = "/bin/bash";
    run.argv = {"bash", "-c", "exec 0<&- && ulimit -n 3 && exec \"$0\" \"$@\"", B64_BINARY, mode,
                in,     out};
    const child_result got = run_child(run);
    EXPECT_EQ(got.status, 1) << mode;
    EXPECT_EQ(got.err, "b64: cannot open " + in + ": Too many open files\n");
    EXPECT_FALSE(exists(out));
  }
}

// A device given as both input and output is used, not refused.
TEST(Devices, NullAsBothIsNotRefused) {
  for (const char* mode : {"-e", "-d"}) {
    const child_result got = run_b64({mode, "/dev/null", "/dev/null"});
    EXPECT_EQ(got.status, 0) << mode;
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "");
  }
}
