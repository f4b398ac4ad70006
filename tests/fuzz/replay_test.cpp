// A fuzz target run as an ordinary test, so that its comparisons also run
// where libFuzzer does not: in the sanitized native suite and, above all,
// under emulation on aarch64, where the NEON kernel is the one dispatched.
// It replays the seed corpus, then a fixed series of mutations of it. A
// mismatch aborts the test binary with the target's message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/layouts.h"
#include "tests/harness/files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::string> seeds() {
  std::vector<std::string> all;
  for (const auto& e : std::filesystem::directory_iterator(B64_FUZZ_CORPUS))
    all.push_back(read_file(e.path().string()));
  std::sort(all.begin(), all.end());
  return all;
}

void run_one(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

TEST(B64_FUZZ_SUITE, SeedCorpus) {
  const std::vector<std::string> corpus = seeds();
  ASSERT_FALSE(corpus.empty()) << "no seeds in " << B64_FUZZ_CORPUS;
  for (const std::string& s : corpus) run_one(s);
}

// Byte changes, pads and line breaks put in, pieces cut out and repeated,
// long random runs added, the text rewrapped at any line length with LF or
// CR LF: the kinds of change that move groups and blocks against each other
// and reach the kernels' wide steps and their squeezing of line breaks.
TEST(B64_FUZZ_SUITE, MutatedSeeds) {
  const std::vector<std::string> corpus = seeds();
  ASSERT_FALSE(corpus.empty());
  std::mt19937 rng(2026);
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  static constexpr char specials[] = {'=', '\n', '\r', 'A', '/', '+', '\0', '\xff'};
  for (int round = 0; round < 2000; ++round) {
    std::string s = corpus[pick(corpus.size())];
    for (std::size_t k = 1 + pick(8); k > 0; --k) {
      const std::size_t at = s.empty() ? 0 : pick(s.size() + 1);
      switch (pick(7)) {
        case 0:
          if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng());
          break;
        case 1:
          s.insert(at, 1, specials[pick(sizeof specials)]);
          break;
        case 2:
          if (at < s.size()) s.erase(at, 1 + pick(std::min<std::size_t>(s.size() - at, 16)));
          break;
        case 3:
          if (at < s.size())
            s.insert(at, s.substr(at, 1 + pick(std::min<std::size_t>(s.size() - at, 300))));
          break;
        case 4:
          s.append(std::string(pick(200), static_cast<char>(rng())));
          break;
        case 5:
          s = rewrapped(s, pick(101), pick(2) != 0 ? "\r\n" : "\n");
          break;
        default:  // long runs reach the vector kernels' wide steps
          for (std::size_t n = pick(600); n > 0; --n) s.push_back(static_cast<char>(rng()));
          break;
      }
    }
    run_one(s);
  }
}

}  // namespace
