// Block kernels in memory: encoding in bytes of input per second, decoding
// in bytes of text per second, on the tool's own 72-column text.
// bytes_per_second counts in powers of 1024, GB_per_s in powers of 1000.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "codec/kernel.h"
#include "support/random_data.h"

namespace {

void count_bytes(benchmark::State& state, std::size_t per_iteration) {
  const auto total = static_cast<std::int64_t>(state.iterations() * per_iteration);
  state.SetBytesProcessed(total);
  state.counters["GB_per_s"] =
      benchmark::Counter(static_cast<double>(total) / 1e9, benchmark::Counter::kIsRate);
}

using bytes = std::vector<std::uint8_t>;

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

// `size` bytes of text, whole lines as the tool writes them.
void decode(benchmark::State& state, const b64_kernel* k, std::size_t size) {
  std::mt19937 rng(42);
  const bytes in = random_bytes<bytes>(rng, size / LINE_SIZE * BYTES_PER_LINE);
  bytes text(b64_encoded_size(in.size()));
  text.resize(k->encode_block(in, text.data()));
  bytes out(b64_decoded_room(text.size()));
  for (auto _ : state) {
    b64_decoder d{};
    benchmark::DoNotOptimize(k->decode_block(d, text, out.data()));
    benchmark::ClobberMemory();
  }
  count_bytes(state, text.size());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const struct {
    const char* name;
    std::size_t size;
  } sizes[] = {{"10KB", 10'000}, {"100KB", 100'000}, {"1MB", 1'000'000}, {"10MB", 10'000'000}};
  for (const b64_kernel_entry& e : B64_KERNELS) {
    const b64_kernel* k = e.find();
    if (k == nullptr) continue;
    for (const auto& s : sizes) {
      benchmark::RegisterBenchmark((std::string("encode/") + k->name + "/" + s.name).c_str(),
                                   encode, k, s.size);
      benchmark::RegisterBenchmark((std::string("decode/") + k->name + "/" + s.name).c_str(),
                                   decode, k, s.size);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
