// Decoding in the file loop's blocks against decoding in one call, in
// memory, on every layout. The file functions read B64_FILE_BLOCK bytes at
// a time into one aligned buffer, where each block ends after its last
// line feed (file/blocks.h) and the rest of its line moves to the buffer's
// start to begin the next; each block is decoded into the start of an
// aligned output slot. Beside them the same text in plain blocks of
// B64_FILE_BLOCK bytes, which start inside lines. One call decodes the
// text from an aligned buffer into an aligned one. Only the decoding is
// timed: the copy into the block stands for read(), which every way pays
// alike. The rows give rates in bytes of text per second.
//
// The table after them gives each way's speed as a fraction of one call's,
// measured in pairs: one call and the blocks decoded one right after the
// other, which first alternating, the ratio of the two times taken pair by
// pair, so that a change of load on a shared machine meets both alike; and
// beside it the blocks decoded where they stand in the text, which start
// at any alignment (a layout's speed in one call changes by up to a fifth
// with where the output stands).
//
//   blocks_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/median.h"
#include "codec/base64.h"
#include "file/blocks.h"
#include "file/file.h"
#include "support/layouts.h"
#include "support/random_data.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using clock = std::chrono::steady_clock;

// About 1 MB of text: several blocks, within the caches as the file loop's
// block is.
constexpr std::size_t TEXT_SIZE = 1'000'000;

// The loop's buffers, aligned as its own are.
alignas(64) std::uint8_t block[B64_FILE_BLOCK];
alignas(64) std::uint8_t slot[b64_decoded_room(B64_FILE_BLOCK) + 3];

// A text aligned as the loop's buffers are, and room for its bytes.
struct aligned_text {
  std::vector<std::uint8_t> storage;
  std::span<const std::uint8_t> text;
  std::uint8_t* out;
};

aligned_text layout_text(const text_layout& l) {
  std::mt19937 rng(42);
  const bytes in = random_bytes<bytes>(rng, TEXT_SIZE / LINE_SIZE * BYTES_PER_LINE);
  bytes text(b64_encoded_size(in.size()));
  text.resize(b64_encode_block(in, text.data()));
  text = laid_out(text, l, rng);
  const auto aligned = [](std::uint8_t* p) {
    return p + (64 - reinterpret_cast<std::uintptr_t>(p) % 64) % 64;
  };
  aligned_text a;
  const std::size_t room = b64_decoded_room(text.size()) + 3;
  a.storage.resize(text.size() + room + 128);
  std::uint8_t* const start = aligned(a.storage.data());
  std::memcpy(start, text.data(), text.size());
  a.text = {start, text.size()};
  a.out = aligned(start + text.size());
  return a;
}

enum class cut { none, lines, blocks };

double since(clock::time_point start) {
  return std::chrono::duration<double>(clock::now() - start).count();
}

// Where the blocks are decoded: in the loop's own aligned buffers, as the
// file loop does, or where they stand in the text, into the output after
// the blocks before (their starts then fall at any alignment).
enum class where { loop_buffers, in_place };

// The seconds that decoding `t` takes: in one call, or block by block as
// the file loop cuts it (whole lines, or plain blocks), the copies into the
// block not counted.
double seconds_to_decode(const aligned_text& t, cut how, where w = where::loop_buffers) {
  b64_decoder d{};
  if (how == cut::none) {
    const auto start = clock::now();
    std::size_t len = b64_decode_block(d, t.text, t.out);
    len += b64_decode_finish(d, t.out + len);
    benchmark::DoNotOptimize(len);
    benchmark::ClobberMemory();
    return since(start);
  }
  double seconds = 0;
  std::size_t at = 0, carried = 0, done = 0;
  for (;;) {
    const std::size_t want = B64_FILE_BLOCK - carried;
    const std::size_t n = std::min(want, t.text.size() - at);
    const bool last = n < want;
    const auto timed = [&](std::span<const std::uint8_t> now, std::uint8_t* to) {
      const auto start = clock::now();
      std::size_t len = b64_decode_block(d, now, to);
      if (last) len += b64_decode_finish(d, to + len);
      benchmark::DoNotOptimize(len);
      benchmark::ClobberMemory();
      seconds += since(start);
      done += len;
      return now.size();
    };
    if (w == where::loop_buffers) {
      // As the file loop does: read after what was carried, cut, carry.
      std::memcpy(block + carried, t.text.data() + at, n);
      carried =
          convert_lines_and_carry(block, carried + n, how != cut::lines || last,
                                  [&](std::span<const std::uint8_t> now) { timed(now, slot); });
    } else {
      const std::span<const std::uint8_t> got{t.text.data() + at - carried, carried + n};
      const std::size_t now = how == cut::lines && !last ? whole_lines(got) : got.size();
      carried = got.size() - timed(got.first(now), t.out + done);
    }
    at += n;
    if (last) return seconds;
  }
}

void decode(benchmark::State& state, const text_layout* l, cut how) {
  const aligned_text t = layout_text(*l);
  for (auto _ : state) state.SetIterationTime(seconds_to_decode(t, how));
  const auto total = static_cast<std::int64_t>(state.iterations() * t.text.size());
  state.SetBytesProcessed(total);
}

constexpr const char* CUT_NAMES[] = {"one-call", "whole-lines", "plain-blocks"};
constexpr int PAIRS = 401;  // per layout and way

// One call's time over the blocks' time, the median of PAIRS pairs.
double paired_fraction(const aligned_text& t, cut how, where w) {
  std::vector<double> ratios;
  for (int i = 0; i < PAIRS; ++i) {
    const bool one_first = i % 2 == 0;
    const double first = seconds_to_decode(t, one_first ? cut::none : how, w);
    const double second = seconds_to_decode(t, one_first ? how : cut::none, w);
    ratios.push_back(one_first ? first / second : second / first);
  }
  return median(ratios);
}

void print_paired_fractions() {
  std::printf("\nspeed as a fraction of one call's, in %d pairs\n%-10s%28s%28s\n%-10s", PAIRS, "",
              "in the loop's buffers", "in place in the text", "");
  for (int w = 0; w < 2; ++w)
    for (std::size_t c = 1; c < std::size(CUT_NAMES); ++c) std::printf("%14s", CUT_NAMES[c]);
  std::printf("\n");
  for (const text_layout& l : TEXT_LAYOUTS) {
    const aligned_text t = layout_text(l);
    std::printf("%-10s", l.name);
    for (const where w : {where::loop_buffers, where::in_place})
      for (const cut how : {cut::lines, cut::blocks})
        std::printf("%14.3f", paired_fraction(t, how, w));
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const text_layout& l : TEXT_LAYOUTS)
    for (const cut how : {cut::none, cut::lines, cut::blocks})
      benchmark::RegisterBenchmark(
          (std::string("decode/") + l.name + "/" + CUT_NAMES[static_cast<int>(how)]).c_str(),
          decode, &l, how)
          ->UseManualTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_paired_fractions();
}
