// The trampoline repair, run in this process on argument blocks built the
// way the kernel lays them out.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "startup/backcompat.h"

namespace {

using namespace std::string_literals;

// What the kernel puts on a new process's stack, in the parts the repair
// uses: the 64-bit count word, one pointer per argument and a null, in one
// array; the argument strings one after another in one buffer, followed
// directly by an environment string as on a real stack. Both are sized
// exactly, so that the sanitizer sees any access beyond them.
struct arg_block {
  static constexpr const char* AFTER = "HOME=/home/after";

  explicit arg_block(const std::vector<std::string>& args) : argc(static_cast<int>(args.size())) {
    for (const auto& a : args) bytes_len += a.size() + 1;
    const std::size_t after_len = std::strlen(AFTER) + 1;
    strings = std::make_unique<char[]>(bytes_len + after_len);
    words = std::make_unique<char*[]>(args.size() + 2);
    const std::int64_t count = argc;
    std::memcpy(&words[0], &count, sizeof count);
    char* p = strings.get();
    for (std::size_t i = 0; i < args.size(); ++i) {
      words[i + 1] = p;
      std::memcpy(p, args[i].c_str(), args[i].size() + 1);
      p += args[i].size() + 1;
    }
    words[args.size() + 1] = nullptr;
    std::memcpy(p, AFTER, after_len);
    argv = &words[1];
  }

  // The argument strings' bytes, from the first through the old end.
  std::string bytes() const { return {strings.get(), bytes_len}; }
  std::string after() const { return strings.get() + bytes_len; }
  std::int64_t count_word() const {
    std::int64_t w;
    std::memcpy(&w, &words[0], sizeof w);
    return w;
  }
  char** vector_start() const { return &words[1]; }
  char* word(std::size_t i) const { return words[i]; }

  int argc;
  char** argv;
  std::size_t bytes_len = 0;
  std::unique_ptr<char[]> strings;
  std::unique_ptr<char*[]> words;
};

std::vector<std::string> entries(int argc, char** argv) {
  std::vector<std::string> v;
  for (int i = 0; i < argc; ++i) v.emplace_back(argv[i] != nullptr ? argv[i] : "<null>");
  return v;
}

std::string process_name() {
  char name[17] = {};
  prctl(PR_GET_NAME, name);
  return name;
}

const std::vector<std::string> TRAMPOLINE_LAUNCH = {"/t/tramp", "/data/app/bin/tool", "-e", "in",
                                                    "out"};

// Each test starts from a known process name and none of the variables, and
// leaves the process as it found it.
class TrampolineRepair : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[17] = {};
    prctl(PR_GET_NAME, name);
    saved_name = name;
    prctl(PR_SET_NAME, "before-repair");
    clear_variables();
  }
  void TearDown() override {
    clear_variables();
    prctl(PR_SET_NAME, saved_name.c_str());
  }
  static void clear_variables() {
    for (const char* v : {"BACKCOMPAT_HAS_TRAMPOLINE", "BACKCOMPAT_TRAMPOLINE_ARGV0",
                          "BACKCOMPAT_DISABLE_FDSAN", "BACKCOMPAT_DISABLE_MTAG"})
      unsetenv(v);
  }
  static void launch(const char* has, const char* name) {
    if (has != nullptr) setenv("BACKCOMPAT_HAS_TRAMPOLINE", has, 1);
    if (name != nullptr) setenv("BACKCOMPAT_TRAMPOLINE_ARGV0", name, 1);
  }
  static bool present(const char* v) { return std::getenv(v) != nullptr; }

  // Everything a run left unchanged when it must change nothing.
  static void expect_untouched(const arg_block& b, int argc, char** argv,
                               const std::vector<std::string>& args, const std::string& bytes) {
    EXPECT_EQ(argc, static_cast<int>(args.size()));
    EXPECT_EQ(argv, b.vector_start());
    EXPECT_EQ(entries(argc, argv), args);
    EXPECT_EQ(argv[argc], nullptr);
    EXPECT_EQ(b.count_word(), static_cast<std::int64_t>(args.size()));
    EXPECT_EQ(b.bytes(), bytes);
    EXPECT_EQ(b.after(), arg_block::AFTER);
    EXPECT_EQ(process_name(), "before-repair");
  }

  std::string saved_name;
};

// The two forms in which a trampoline launch reaches main(): the whole
// vector, or with entry 0 dropped by the start-up code.
TEST_F(TrampolineRepair, WorkedExamplesByteForByte) {
  for (const bool dropped : {false, true}) {
    SCOPED_TRACE(dropped ? "start-up dropped entry 0" : "whole vector");
    clear_variables();
    prctl(PR_SET_NAME, "before-repair");
    launch("1", "mytool");
    arg_block b(TRAMPOLINE_LAUNCH);
    int argc = dropped ? 4 : 5;
    char** argv = dropped ? b.argv + 1 : b.argv;
    errno = EINVAL;  // a failed rename must not leave its error behind either

    ASSERT_EQ(repair_trampoline_launch(argc, argv), repair_result::repaired);
    const int errno_after = errno;

    EXPECT_EQ(argc, 4);
    EXPECT_EQ(argv, b.vector_start());
    EXPECT_EQ(entries(argc, argv), (std::vector<std::string>{"mytool", "-e", "in", "out"}));
    EXPECT_EQ(argv[4], nullptr);    // the new end of the vector
    EXPECT_EQ(b.word(6), nullptr);  // the old one, one entry further on
    EXPECT_EQ(b.count_word(), 4);
    EXPECT_EQ(b.bytes(), "mytool\0-e\0in\0out\0"s + std::string(21, '\0'));
    EXPECT_EQ(b.after(), arg_block::AFTER);
    EXPECT_EQ(argv[0], b.strings.get());
    EXPECT_EQ(process_name(), "mytool");
    EXPECT_EQ(errno_after, 0);
    EXPECT_FALSE(present("BACKCOMPAT_HAS_TRAMPOLINE"));
    EXPECT_FALSE(present("BACKCOMPAT_TRAMPOLINE_ARGV0"));
  }
}

struct repair_case {
  const char* what;
  const char* has;   // value of BACKCOMPAT_HAS_TRAMPOLINE
  const char* name;  // value of BACKCOMPAT_TRAMPOLINE_ARGV0, or absent
  std::vector<std::string> args;
  std::vector<std::string> repaired;
  std::string process_name;  // the platform keeps 15 characters
};

// Repairs that succeed: the vector and the block hold the repaired entries,
// each with its terminator, then zero bytes up to the block's old end.
TEST_F(TrampolineRepair, RepairedBlockHoldsNameThenRealArguments) {
  const repair_case cases[] = {
      {"name as long as the path",
       "1",
       "ABCDEFGHIJKLMNOPQR",
       TRAMPOLINE_LAUNCH,
       {"ABCDEFGHIJKLMNOPQR", "-e", "in", "out"},
       "ABCDEFGHIJKLMNO"},
      {"empty value starts the repair",
       "",
       "mytool",
       TRAMPOLINE_LAUNCH,
       {"mytool", "-e", "in", "out"},
       "mytool"},
      {"empty name", "1", "", TRAMPOLINE_LAUNCH, {"", "-e", "in", "out"}, ""},
      {"no name: the path stays, as in a direct start",
       "1",
       nullptr,
       TRAMPOLINE_LAUNCH,
       {"/data/app/bin/tool", "-e", "in", "out"},
       "/data/app/bin/t"},
      {"no real arguments", "1", "tl", {"/t/tramp", "/bin/tool"}, {"tl"}, "tl"},
      {"no real arguments and no name",
       "yes",
       nullptr,
       {"/t/tramp", "/bin/tool"},
       {"/bin/tool"},
       "/bin/tool"},
  };
  for (const repair_case& c : cases) {
    SCOPED_TRACE(c.what);
    clear_variables();
    prctl(PR_SET_NAME, "before-repair");
    launch(c.has, c.name);
    arg_block b(c.args);
    int argc = b.argc;
    char** argv = b.argv;

    ASSERT_EQ(repair_trampoline_launch(argc, argv), repair_result::repaired);

    std::string expected;
    for (const auto& e : c.repaired) expected += e + '\0';
    expected.resize(b.bytes_len, '\0');
    EXPECT_EQ(entries(argc, argv), c.repaired);
    EXPECT_EQ(argv, b.vector_start());
    EXPECT_EQ(argv[argc], nullptr);
    EXPECT_EQ(b.count_word(), static_cast<std::int64_t>(c.repaired.size()));
    EXPECT_EQ(b.bytes(), expected);
    EXPECT_EQ(b.after(), arg_block::AFTER);
    EXPECT_EQ(process_name(), c.process_name);
    EXPECT_FALSE(present("BACKCOMPAT_HAS_TRAMPOLINE"));
    EXPECT_FALSE(present("BACKCOMPAT_TRAMPOLINE_ARGV0"));
  }
}

struct untouched_case {
  const char* what;
  const char* has;   // value of BACKCOMPAT_HAS_TRAMPOLINE, or absent
  const char* name;  // value of BACKCOMPAT_TRAMPOLINE_ARGV0
  std::vector<std::string> args;
  bool dropped;  // the start-up handed on the vector without entry 0
  repair_result result;
  bool variables_kept;  // the variables stay as set, else both are removed
};

// Launches the repair must leave as they are: the count, the vector, the
// strings, the process name, the bytes after the block. A name too long is
// refused before anything changes; without the trampoline variable nothing
// is asked; with fewer than two entries there is nothing to repair, but the
// launch's variables are still consumed so that the tool's own children do
// not see them. An empty vector handed on after the start-up dropped the
// only entry gets that entry back from the count-word check, and then there
// is nothing to repair either.
TEST_F(TrampolineRepair, LaunchesItMustNotRepairAreLeftAsTheyWere) {
  const untouched_case cases[] = {
      {"name one character longer than the path", "1", "ABCDEFGHIJKLMNOPQRS", TRAMPOLINE_LAUNCH,
       false, repair_result::name_too_long, true},
      {"without the trampoline variable", nullptr, "mytool", TRAMPOLINE_LAUNCH, false,
       repair_result::not_asked, true},
      {"empty vector", "1", "mytool", {}, false, repair_result::nothing_to_repair, false},
      {"trampoline's name alone",
       "1",
       "mytool",
       {"/t/tramp"},
       false,
       repair_result::nothing_to_repair,
       false},
      {"start-up dropped the only entry",
       "1",
       "mytool",
       {"/t/tramp"},
       true,
       repair_result::nothing_to_repair,
       false},
  };
  for (const untouched_case& c : cases) {
    SCOPED_TRACE(c.what);
    clear_variables();
    prctl(PR_SET_NAME, "before-repair");
    launch(c.has, c.name);
    arg_block b(c.args);
    const std::string before = b.bytes();
    int argc = c.dropped ? b.argc - 1 : b.argc;
    char** argv = c.dropped ? b.argv + 1 : b.argv;

    EXPECT_EQ(repair_trampoline_launch(argc, argv), c.result);

    expect_untouched(b, argc, argv, c.args, before);
    if (c.variables_kept) {
      EXPECT_EQ(present("BACKCOMPAT_HAS_TRAMPOLINE"), c.has != nullptr);
      EXPECT_STREQ(std::getenv("BACKCOMPAT_TRAMPOLINE_ARGV0"), c.name);
    } else {
      EXPECT_FALSE(present("BACKCOMPAT_HAS_TRAMPOLINE"));
      EXPECT_FALSE(present("BACKCOMPAT_TRAMPOLINE_ARGV0"));
    }
  }
}

}  // namespace
