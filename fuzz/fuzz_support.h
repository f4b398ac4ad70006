// What both fuzz targets share: the converters under test, block splits
// drawn from the fuzz input, and runs of the block converters over split
// inputs. The reference they are compared with is the one the tests use
// (support/reference_codec.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "codec/base64.h"
#include "codec/kernel.h"
#include "support/block_runs.h"
#include "support/reference_codec.h"

// Bytes and text alike, as the fuzz input comes and the reference takes
// and gives them.
using bytes = std::string;

// ---- Converters under test -------------------------------------------------

// The dispatched converters (whatever this machine picks), then every kernel
// that this build and processor run, driven directly, so that one the
// dispatch does not pick here is still fuzzed.
inline const std::vector<b64_kernel>& converters() {
  static const std::vector<b64_kernel> all = [] {
    std::vector<b64_kernel> v = {DISPATCHED_CONVERTERS};
    for (const b64_kernel_entry& e : B64_KERNELS)
      if (const b64_kernel* k = e.find()) v.push_back(*k);
    return v;
  }();
  return all;
}

// ---- Splits ----------------------------------------------------------------

// Block sizes drawn from the first bytes of the fuzz input (splitmix64 over
// them), so that the fuzzer mutates splits and contents alike.
struct splits {
  std::uint64_t state = 0;

  // Takes up to eight leading bytes of `data` as the seed.
  static splits take_seed(const std::uint8_t*& data, std::size_t& size) {
    splits s;
    const std::size_t k = size < 8 ? size : 8;
    for (std::size_t i = 0; i < k; ++i) s.state = s.state << 8 | data[i];
    data += k;
    size -= k;
    return s;
  }
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // Blocks of `unit` bytes times a count: tiny ones (empty included) that
  // cut groups and lines anywhere, middling ones, long ones that reach the
  // vector kernels' wide steps, and the whole rest in one.
  std::size_t size(std::size_t unit, std::size_t left) {
    const std::uint64_t r = next();
    const std::uint64_t spread[] = {8, 80, 1200};
    if ((r & 3) == 3) return left;
    const std::size_t n = static_cast<std::size_t>((r >> 2) % spread[r & 3]) * unit;
    return n < left ? n : left;
  }
};

// ---- Failing -----------------------------------------------------------------

[[noreturn]] inline void mismatch(const char* what, const char* who, const bytes& want,
                                  const bytes& got) {
  std::fprintf(stderr, "%s: %s: want %zu bytes, got %zu\n", who, what, want.size(), got.size());
  for (std::size_t i = 0; i < want.size() && i < got.size(); ++i)
    if (want[i] != got[i]) {
      std::fprintf(stderr, "first difference at %zu: want 0x%02x, got 0x%02x\n", i,
                   static_cast<std::uint8_t>(want[i]), static_cast<std::uint8_t>(got[i]));
      break;
    }
  std::abort();
}

inline void expect_equal(const char* what, const char* who, const bytes& want, const bytes& got) {
  if (want != got) mismatch(what, who, want, got);
}

// ---- Block runs ------------------------------------------------------------

// Block runs as support/block_runs.h makes them, each block and each output
// area an allocation of its exact size; a broken contract aborts the run.
inline void abort_on(const std::string& faults) {
  if (faults.empty()) return;
  std::fputs(faults.c_str(), stderr);
  std::abort();
}

// Blocks of whole lines but the last, as the file encoder feeds them.
inline bytes encode_in_blocks(const b64_kernel& enc, const bytes& input, splits& split) {
  std::vector<std::size_t> sizes;
  for (std::size_t at = 0, n = 0; at < input.size() || sizes.empty(); at += n)
    n = sizes.emplace_back(
        split.size(BYTES_PER_LINE, input.size() - at));  // whole lines, or the rest
  encoded_blocks<bytes> r = encode_blocks(enc, input, sizes);
  abort_on(r.faults);
  return std::move(r.text);
}

// Blocks of any size, as a pipe may deliver them.
inline bytes decode_in_blocks(const b64_kernel& dec, const bytes& input, splits& split) {
  std::vector<std::size_t> sizes;
  for (std::size_t at = 0, n = 0; at < input.size() || sizes.empty(); at += n)
    n = sizes.emplace_back(split.size(1, input.size() - at));
  decoded_blocks<bytes> r = decode_blocks(dec, input, sizes);
  abort_on(r.faults);
  return std::move(r.bytes);
}
