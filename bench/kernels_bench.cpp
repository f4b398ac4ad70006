// Block kernels in memory: encoding in bytes of input per second, decoding
// in bytes of text per second, on the tool's own 72-column text and on text
// laid out as other producers lay it out (a row per layout, then one per
// line width of WIDTH_LAYOUTS); memcpy of the same sizes beside them, since
// a kernel can be no faster than moving its bytes. bytes_per_second counts
// in powers of 1024, GB_per_s in powers of 1000. After the rows, a table
// gives each kernel's rate as a fraction of memcpy's at the same size in
// the same run:
//
//   kernels_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
//                 --benchmark_filter='scalar|memcpy'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/median.h"
#include "codec/base64.h"
#include "codec/kernel.h"
#include "support/layouts.h"
#include "support/random_data.h"

namespace {

void count_bytes(benchmark::State& state, std::size_t per_iteration) {
  const auto total = static_cast<std::int64_t>(state.iterations() * per_iteration);
  state.SetBytesProcessed(total);
  state.counters["GB_per_s"] =
      benchmark::Counter(static_cast<double>(total) / 1e9, benchmark::Counter::kIsRate);
}

// Every buffer starts at a page boundary. Where the heap put them, the
// text and the bytes out stood at any distance within a page, and where
// the text's loads met the low address bits of stores still in flight (4K
// aliasing, the likely cause) they waited: the tool's text at 10 KB, one
// binary, 51-55 GB/s with its buffers 64-byte aligned wherever the heap
// had them, 62-63 at page boundaries, by whichever rows the filter chose.
template <class T>
struct page_allocator {
  using value_type = T;
  static constexpr std::align_val_t ALIGN{4096};
  page_allocator() = default;
  template <class U>
  explicit page_allocator(const page_allocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), ALIGN)); }
  void deallocate(T* p, std::size_t) { ::operator delete(p, ALIGN); }
  bool operator==(const page_allocator&) const = default;
};

using bytes = std::vector<std::uint8_t, page_allocator<std::uint8_t>>;

void copy(benchmark::State& state, std::size_t size) {
  std::mt19937 rng(42);
  const bytes in = random_bytes<bytes>(rng, size);
  bytes out(size);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), size);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  count_bytes(state, size);
}

void encode(benchmark::State& state, const b64_kernel* k, std::size_t size) {
  std::mt19937 rng(42);
  const bytes in = random_bytes<bytes>(rng, size);
  bytes out(b64_encoded_size(size));
  for (auto _ : state) {
    benchmark::DoNotOptimize(k->encode_block(in, out.data()));
    benchmark::ClobberMemory();
  }
  count_bytes(state, size);
}

// About `size` bytes of text in the layout: the tool's own lines of random
// bytes, laid out as `l` says.
bytes layout_text(const text_layout& l, std::size_t size) {
  std::mt19937 rng(42);
  if (l.hostile) return hostile_text<bytes>(rng, size);
  const bytes in = random_bytes<bytes>(rng, size / LINE_SIZE * BYTES_PER_LINE);
  bytes text(b64_encoded_size(in.size()));
  text.resize(b64_encode_block(in, text.data()));
  return laid_out(text, l, rng);
}

// A row's name: "decode" for the tool's own text, "decode-LAYOUT" for the
// others.
std::string decode_row(const text_layout& l) {
  return &l == &TEXT_LAYOUTS[0] ? std::string("decode") : std::string("decode-") + l.name;
}

void decode(benchmark::State& state, const b64_kernel* k, const text_layout* l, std::size_t size) {
  const bytes text = layout_text(*l, size);
  bytes out(b64_decoded_room(text.size()));
  for (auto _ : state) {
    b64_decoder d{};
    benchmark::DoNotOptimize(k->decode_block(d, text, out.data()));
    benchmark::ClobberMemory();
  }
  count_bytes(state, text.size());
}

// Names are "WHAT/SIZE" for memcpy and "WHAT/KERNEL/SIZE" for the kernels.
std::string_view size_of(std::string_view name) { return name.substr(name.rfind('/') + 1); }
std::string_view row_of(std::string_view name) { return name.substr(0, name.rfind('/')); }

// The console rows, then one table: a row per kernel and direction, a column
// per size, each the median GB_per_s of its repetitions and, beside it, that
// over memcpy's median at the same size. Run with repetitions and random
// interleaving on a noisy machine, so that every row meets the same noise.
class fraction_reporter : public benchmark::ConsoleReporter {
 public:
  fraction_reporter(std::vector<std::string> rows, std::vector<std::string> sizes)
      : ConsoleReporter(OO_None), rows_(std::move(rows)), sizes_(std::move(sizes)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const std::string name = run.run_name.str();
      const auto rate = run.counters.find("GB_per_s");
      if (rate == run.counters.end()) continue;
      rates_[std::string(row_of(name))][std::string(size_of(name))].push_back(rate->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto copies = rates_.find("memcpy");
    if (copies == rates_.end()) return;
    std::printf("\nmedian GB_per_s (fraction of memcpy's at the same size, same run)\n%-24s", "");
    for (const std::string& size : sizes_) std::printf("%17s", size.c_str());
    std::printf("\n");
    for (const std::string& row : rows_) {
      if (rates_.count(row) == 0) continue;
      std::printf("%-24s", row.c_str());
      for (const std::string& size : sizes_) {
        const auto rates = rates_[row].find(size);
        const auto copy = copies->second.find(size);
        if (rates == rates_[row].end() || copy == copies->second.end()) {
          std::printf("%17s", "-");
          continue;
        }
        const double rate = median(rates->second);
        std::printf("%9.2f (%.3f)", rate, rate / median(copy->second));
      }
      std::printf("\n");
    }
    std::printf("%-24s", "memcpy");
    for (const std::string& size : sizes_) {
      const auto copy = copies->second.find(size);
      if (copy == copies->second.end())
        std::printf("%17s", "-");
      else
        std::printf("%9.2f        ", median(copy->second));
    }
    std::printf("\n");
  }

 private:
  std::vector<std::string> rows_;   // every kernel and direction registered
  std::vector<std::string> sizes_;  // every size registered, smallest first
  // GB_per_s of every repetition, by row ("memcpy", "encode/scalar", ...)
  // and size.
  std::map<std::string, std::map<std::string, std::vector<double>>> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  // The fractions are added to the console output only; another format
  // (--benchmark_format=json, csv) gets the plain rows.
  bool console = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--benchmark_format=") && arg != "--benchmark_format=console")
      console = false;
  }
  benchmark::Initialize(&argc, argv);
  const struct {
    const char* name;
    std::size_t size;
  } sizes[] = {{"10KB", 10'000}, {"100KB", 100'000}, {"1MB", 1'000'000}, {"10MB", 10'000'000}};
  std::vector<std::string> size_names, row_names;
  for (const auto& s : sizes) {
    size_names.push_back(s.name);
    benchmark::RegisterBenchmark((std::string("memcpy/") + s.name).c_str(), copy, s.size);
  }
  for (const b64_kernel_entry& e : B64_KERNELS) {
    const b64_kernel* k = e.find();
    if (k == nullptr) continue;
    row_names.push_back(std::string("encode/") + k->name);
    for (const auto& s : sizes)
      benchmark::RegisterBenchmark((std::string("encode/") + k->name + "/" + s.name).c_str(),
                                   encode, k, s.size);
    const auto add_decode_rows = [&](std::span<const text_layout> layouts) {
      for (const text_layout& l : layouts) {
        const std::string row = decode_row(l) + "/" + k->name;
        row_names.push_back(row);
        for (const auto& s : sizes)
          benchmark::RegisterBenchmark((row + "/" + s.name).c_str(), decode, k, &l, s.size);
      }
    };
    add_decode_rows(TEXT_LAYOUTS);
    add_decode_rows(WIDTH_LAYOUTS);
  }
  fraction_reporter reporter(row_names, size_names);
  if (console)
    benchmark::RunSpecifiedBenchmarks(&reporter);
  else
    benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
