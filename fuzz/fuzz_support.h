// What both fuzz targets share: the converters under test, block splits
// drawn from the fuzz input, and runs of the block converters over split
// inputs. The reference they are compared with is the one the tests use
// (support/reference_codec.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "codec/kernel.h"
#include "support/reference_codec.h"

// Bytes and text alike, as the fuzz input comes and the reference takes
// and gives them.
using bytes = std::string;

inline std::span<const std::uint8_t> as_span(const bytes& b) {
  return {reinterpret_cast<const std::uint8_t*>(b.data()), b.size()};
}

// ---- Converters under test -------------------------------------------------

// The dispatched converters (whatever this machine picks), then every kernel
// that this build and processor run, driven directly, so that one the
// dispatch does not pick here is still fuzzed.
inline const std::vector<b64_kernel>& converters() {
  static const std::vector<b64_kernel> all = [] {
    std::vector<b64_kernel> v = {{"dispatch", b64_encode_block, b64_decode_block}};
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

// Each block is copied to a heap buffer of its exact size, and each result
// goes to one of exactly the room the interface promises, so that the
// sanitizer catches a converter reading or writing past either.
inline std::unique_ptr<std::uint8_t[]> exact_buffer(std::size_t n) {
  return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[n]);
}
inline std::unique_ptr<std::uint8_t[]> exact_copy(const std::uint8_t* p, std::size_t n) {
  auto copy = exact_buffer(n);
  if (n > 0) std::memcpy(copy.get(), p, n);
  return copy;
}

// Blocks of whole lines but the last, as the file encoder feeds them.
inline bytes encode_in_blocks(const b64_kernel& enc, const bytes& input, splits& split) {
  const std::span<const std::uint8_t> in = as_span(input);
  bytes text;
  std::size_t at = 0;
  do {
    const std::size_t left = in.size() - at;
    const std::size_t n = split.size(BYTES_PER_LINE, left);  // whole lines, or the rest
    const auto block = exact_copy(in.data() + at, n);
    const std::size_t room = b64_encoded_size(n);
    const auto out = exact_buffer(room);
    const std::size_t len = enc.encode_block({block.get(), n}, out.get());
    if (len != room) {
      std::fprintf(stderr, "%s: %zu bytes gave %zu characters, not %zu\n", enc.name, n, len, room);
      std::abort();
    }
    text.append(reinterpret_cast<const char*>(out.get()), len);
    at += n;
  } while (at < in.size());
  return text;
}

// Blocks of any size, as a pipe may deliver them.
inline bytes decode_in_blocks(const b64_kernel& dec, const bytes& input, splits& split) {
  const std::span<const std::uint8_t> text = as_span(input);
  bytes out;
  b64_decoder decoder{};
  std::size_t at = 0;
  do {
    const std::size_t n = split.size(1, text.size() - at);
    const auto block = exact_copy(text.data() + at, n);
    const std::size_t room = b64_decoded_room(n);
    const auto buf = exact_buffer(room);
    const std::size_t len = dec.decode_block(decoder, {block.get(), n}, buf.get());
    if (len > room || decoder.count > 3) {
      std::fprintf(stderr, "%s: %zu bytes of text gave %zu bytes in room for %zu, %zu pending\n",
                   dec.name, n, len, room, decoder.count);
      std::abort();
    }
    out.append(reinterpret_cast<const char*>(buf.get()), len);
    at += n;
  } while (at < text.size());
  const auto tail = exact_buffer(3);
  const std::size_t len = b64_decode_finish(decoder, tail.get());
  out.append(reinterpret_cast<const char*>(tail.get()), len);
  return out;
}
