// Decoding in the file loop's blocks against decoding in one call, in
// memory, on every layout: the file functions read B64_FILE_BLOCK bytes at
// a time, and each block ends after its last line feed (file/blocks.h),
// the rest of its line starting the next. Beside them the same text cut
// into plain B64_FILE_BLOCK blocks, which start inside lines. Rates in
// bytes of text per second; the table after the rows gives each way's
// median as a fraction of one call's on the same text in the same run:
//
//   blocks_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/median.h"
#include "codec/base64.h"
#include "file/blocks.h"
#include "file/file.h"
#include "support/layouts.h"
#include "support/random_data.h"

namespace {

using bytes = std::vector<std::uint8_t>;

struct layout {
  const char* name;
  std::size_t width;  // symbols per line; 0: one line
  std::string_view eol;
};

constexpr layout LAYOUTS[] = {
    {"72lf", CHARS_PER_LINE, "\n"},  // the tool's own text
    {"76lf", 76, "\n"},
    {"64lf", 64, "\n"},
    {"76crlf", 76, "\r\n"},
    {"64crlf", 64, "\r\n"},
    {"oneline", 0, ""},
};

// About 1 MB of text: several blocks, within the caches as the file loop's
// block is.
constexpr std::size_t TEXT_SIZE = 1'000'000;

bytes layout_text(const layout& l) {
  std::mt19937 rng(42);
  const bytes in = random_bytes<bytes>(rng, TEXT_SIZE / LINE_SIZE * BYTES_PER_LINE);
  bytes text(b64_encoded_size(in.size()));
  text.resize(b64_encode_block(in, text.data()));
  return rewrapped(text, l.width, l.eol);
}

enum class cut { none, lines, blocks };

// Decodes `text` as the file loop does, in blocks of B64_FILE_BLOCK bytes
// whose partial line after the last line feed goes to the next block; or
// in plain blocks of that size; or in one call. The blocks are taken where
// they stand in the text: the loop's read() copies them, and that copy is
// the same whatever the blocks.
std::size_t decode_text(const bytes& text, cut how, std::uint8_t* out) {
  b64_decoder d{};
  if (how == cut::none) return b64_decode_block(d, text, out);
  std::size_t done = 0, at = 0;
  for (;;) {
    const std::size_t n = std::min(B64_FILE_BLOCK, text.size() - at);
    const bool last = n < B64_FILE_BLOCK;
    const std::span<const std::uint8_t> block(text.data() + at, n);
    const std::size_t now = how == cut::lines && !last ? whole_lines(block) : n;
    done += b64_decode_block(d, block.first(now), out + done);
    at += now;
    if (last) break;
  }
  return done + b64_decode_finish(d, out + done);
}

void decode(benchmark::State& state, const layout* l, cut how) {
  const bytes text = layout_text(*l);
  bytes out(b64_decoded_room(text.size()) + 3);
  for (auto _ : state) {
    benchmark::DoNotOptimize(decode_text(text, how, out.data()));
    benchmark::ClobberMemory();
  }
  const auto total = static_cast<std::int64_t>(state.iterations() * text.size());
  state.SetBytesProcessed(total);
  state.counters["GB_per_s"] =
      benchmark::Counter(static_cast<double>(total) / 1e9, benchmark::Counter::kIsRate);
}

constexpr const char* CUT_NAMES[] = {"one-call", "whole-lines", "plain-blocks"};

// The rows, then a table: a row per layout, a column per way of cutting,
// each the median GB_per_s and its fraction of one call's.
class fraction_reporter : public benchmark::ConsoleReporter {
 public:
  fraction_reporter() : ConsoleReporter(OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const std::string name = run.run_name.str();  // "decode/LAYOUT/CUT"
      const auto rate = run.counters.find("GB_per_s");
      if (rate == run.counters.end()) continue;
      const std::size_t slash = name.rfind('/');
      rates_[name.substr(0, slash)][name.substr(slash + 1)].push_back(rate->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nmedian GB_per_s (fraction of one call's, same text, same run)\n%-16s", "");
    for (const char* c : CUT_NAMES) std::printf("%18s", c);
    std::printf("\n");
    for (auto& [row, cuts] : rates_) {
      if (cuts.count(CUT_NAMES[0]) == 0) continue;
      const double whole = median(cuts[CUT_NAMES[0]]);
      std::printf("%-16s", row.c_str());
      for (const char* c : CUT_NAMES) {
        if (cuts.count(c) == 0) {
          std::printf("%18s", "-");
          continue;
        }
        const double rate = median(cuts[c]);
        std::printf("%10.2f (%.3f)", rate, rate / whole);
      }
      std::printf("\n");
    }
  }

 private:
  std::map<std::string, std::map<std::string, std::vector<double>>> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const layout& l : LAYOUTS)
    for (const cut how : {cut::none, cut::lines, cut::blocks})
      benchmark::RegisterBenchmark(
          (std::string("decode/") + l.name + "/" + CUT_NAMES[static_cast<int>(how)]).c_str(),
          decode, &l, how);
  fraction_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
