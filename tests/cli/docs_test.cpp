// What the README, CONTRIBUTING.md and the pages in doc/ name is there: the
// tree's files and folders, the test and benchmark binaries of a build with
// the cases a filter after them picks out, and the text layouts that
// bench/compare.sh takes. NEWS is left out: it names what was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/layouts.h"
#include "tests/harness/files.h"

namespace {

const std::string SOURCE = B64_SOURCE_DIR;

struct doc {
  std::string name;  // from the top of the tree
  std::string text;
};

std::vector<doc> docs() {
  std::vector<doc> all;
  for (const char* name : {"README.md", "CONTRIBUTING.md"})
    all.push_back({name, read_file(SOURCE + "/" + name)});
  for (const auto& entry : std::filesystem::directory_iterator(SOURCE + "/doc"))
    if (entry.path().extension() == ".md")
      all.push_back({"doc/" + entry.path().filename().string(), read_file(entry.path())});
  return all;
}

bool in_tree(const std::string& path) { return exists(SOURCE + "/" + path); }

// A name that stands for any of several (`kernel_NAME.cpp`, `fuzz/corpus/NAME`).
bool placeholder(const std::string& path) {
  return path.find('*') != std::string::npos || std::regex_search(path, std::regex("[A-Z]{3,}"));
}

// The sources of the target `name` that `dir`/CMakeLists.txt declares
// (b64_test, add_executable, b64_fuzz_target); empty, with `declared` false, where it declares
// none.
std::vector<std::string> sources_of(const std::string& dir, const std::string& name,
                                    bool& declared) {
  const std::string lists = read_file(SOURCE + "/" + dir + "/CMakeLists.txt");
  std::smatch m;
  declared = std::regex_search(lists, m, std::regex("\\(\\s*" + name + "\\s([^)]*)\\)"));
  std::vector<std::string> sources;
  if (!declared) return sources;
  const std::string list = m[1];
  static const std::regex word("[A-Za-z0-9_./]+\\.cpp");
  for (auto w = std::sregex_iterator(list.begin(), list.end(), word); w != std::sregex_iterator();
       ++w)
    sources.push_back(w->str());
  return sources;
}

}  // namespace

// `file/file.cpp`, `tests/harness`, `.ci/tidy`: every path into the tree's
// own folders, where it is no pattern, is a file or folder of the tree.
TEST(Docs, SourcePathsAreInTheTree) {
  static const std::regex path(
      "(^|[\\s`(])((\\.ci|codec|file|io|cli|startup|tests|support|fuzz|bench|cmake|packaging|doc)/"
      "[A-Za-z0-9_./*-]*)");
  for (const doc& d : docs()) {
    for (auto m = std::sregex_iterator(d.text.begin(), d.text.end(), path);
         m != std::sregex_iterator(); ++m) {
      std::string p = (*m)[2];
      while (!p.empty() && (p.back() == '.' || p.back() == ',')) p.pop_back();
      if (placeholder(p)) continue;
      EXPECT_TRUE(in_tree(p)) << d.name << " names " << p << ", which the tree does not hold";
    }
  }
}

// `build/test/tests/file/file_tests --gtest_filter='FilesOnHugePages.*'`:
// a binary under a preset's build folder is a target of the source folder
// it mirrors, and a filter's suite is one of that binary's own.
TEST(Docs, BuildPathsNameTargetsAndTheirCases) {
  static const std::regex binary(
      "build/[a-z0-9-]+/((?:[a-z0-9_]+/)+)([a-z0-9_]+)(?![A-Za-z0-9_./-])"
      "(\\s+--gtest_filter='([A-Za-z0-9_]+)\\.)?");
  std::size_t checked = 0;
  for (const doc& d : docs()) {
    for (auto m = std::sregex_iterator(d.text.begin(), d.text.end(), binary);
         m != std::sregex_iterator(); ++m) {
      std::string dir = (*m)[1];
      dir.pop_back();
      const std::string name = (*m)[2];
      if (!in_tree(dir + "/CMakeLists.txt")) continue;  // a build's own folder (Testing/)
      ++checked;
      bool declared = false;
      const std::vector<std::string> sources = sources_of(dir, name, declared);
      EXPECT_TRUE(declared) << d.name << " names build/.../" << dir << "/" << name << ", which "
                            << dir << "/CMakeLists.txt does not build";
      if (!declared || !(*m)[4].matched) continue;
      const std::string suite = (*m)[4];
      bool found = false;
      for (const std::string& s : sources)
        found = found || read_file(SOURCE + "/" + dir + "/" + s).find("(" + suite + ",") !=
                             std::string::npos;
      EXPECT_TRUE(found) << d.name << ": " << dir << "/" << name << " has no cases " << suite
                         << ".*";
    }
  }
  EXPECT_GT(checked, 0U) << "no binary named in the docs was found to check";
}

// `LAYOUT=76crlf` and the paragraph that lists the layouts: names that
// bench/compare.sh takes, which are support/layouts.h's, all of them
// listed there (the hostile text is the kernels' benchmark's only).
TEST(Docs, LayoutNamesAreTheBenchmarksOwn) {
  std::vector<std::string> names;
  for (const text_layout& l : TEXT_LAYOUTS)
    if (!l.hostile) names.emplace_back(l.name);
  const auto known = [&](const std::string& n) {
    return std::find(names.begin(), names.end(), n) != names.end();
  };
  static const std::regex given("LAYOUT=([^\\s`]+)");
  for (const doc& d : docs()) {
    for (auto m = std::sregex_iterator(d.text.begin(), d.text.end(), given);
         m != std::sregex_iterator(); ++m) {
      const std::string n = (*m)[1];
      if (n == "..." || std::regex_match(n, std::regex("[A-Z]+"))) continue;  // a placeholder
      EXPECT_TRUE(known(n)) << d.name << " gives LAYOUT=" << n;
    }
  }
  const std::string performance = read_file(SOURCE + "/doc/performance.md");
  const std::size_t start = performance.find("`LAYOUT` decodes");
  ASSERT_NE(start, std::string::npos) << "doc/performance.md lists the layouts no more";
  const std::string paragraph = performance.substr(start, performance.find("\n\n", start) - start);
  static const std::regex word("`([a-z0-9]+)`");
  std::vector<std::string> listed;
  for (auto m = std::sregex_iterator(paragraph.begin(), paragraph.end(), word);
       m != std::sregex_iterator(); ++m) {
    listed.push_back((*m)[1]);
    EXPECT_TRUE(known(listed.back()))
        << "doc/performance.md lists `" << listed.back() << "` as a layout";
  }
  for (const std::string& n : names) {
    if (n == "own") continue;  // the default, named as such
    EXPECT_TRUE(std::find(listed.begin(), listed.end(), n) != listed.end())
        << "doc/performance.md leaves out " << n;
  }
}
