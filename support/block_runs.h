// A kernel's block converters run over an input cut into blocks, as the
// file loop feeds them, for tests, fuzz targets and benchmarks: each block
// copied to an allocation of its exact size and each output area one of
// exactly the room the interface promises, so that the sanitizer sees any
// read or write past what the contracts allow. What else breaks a contract
// comes back as a message, so that this stays free of GoogleTest.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "codec/kernel.h"

// The dispatched converters, whatever this machine picks, as a kernel.
inline constexpr b64_kernel DISPATCHED_CONVERTERS = {"dispatch", b64_encode_block,
                                                     b64_decode_block};

// The sizes of the blocks that end at `cuts` (ascending, none past `size`)
// and of the block after the last of them, which ends at `size`.
inline std::vector<std::size_t> blocks_at_cuts(std::size_t size,
                                               const std::vector<std::size_t>& cuts) {
  std::vector<std::size_t> blocks;
  std::size_t at = 0;
  for (const std::size_t cut : cuts) {
    blocks.push_back(cut - at);
    at = cut;
  }
  blocks.push_back(size - at);
  return blocks;
}

// Bytes `at` to `at + n` of `from`, in an allocation of exactly n bytes.
template <class Bytes>
std::vector<std::uint8_t> exact_copy(const Bytes& from, std::size_t at, std::size_t n) {
  std::vector<std::uint8_t> copy(n);
  if (n != 0) std::memcpy(copy.data(), from.data() + at, n);
  return copy;
}

// The first `len` bytes of `area` added to `to`; no more than it holds.
template <class Bytes>
void append(Bytes& to, std::span<const std::uint8_t> area, std::size_t len) {
  const auto* p = reinterpret_cast<const typename Bytes::value_type*>(area.data());
  to.insert(to.end(), p, p + std::min(len, area.size()));
}

template <class Bytes>
struct encoded_blocks {
  Bytes text;
  std::string faults;  // one line for each block whose size was not b64_encoded_size
};

// Encodes `in` in blocks of the sizes in `blocks`, which add up to its size.
template <class Bytes>
encoded_blocks<Bytes> encode_blocks(const b64_kernel& k, const Bytes& in,
                                    const std::vector<std::size_t>& blocks) {
  encoded_blocks<Bytes> r;
  std::size_t at = 0;
  for (const std::size_t n : blocks) {
    const std::vector<std::uint8_t> block = exact_copy(in, at, n);
    std::vector<std::uint8_t> out(b64_encoded_size(n));
    const std::size_t len = k.encode_block(block, out.data());
    if (len != out.size())
      r.faults += std::string(k.name) + ": a block of " + std::to_string(n) + " bytes gave " +
                  std::to_string(len) + " characters, not " + std::to_string(out.size()) + "\n";
    append(r.text, out, len);
    at += n;
  }
  return r;
}

template <class Bytes>
struct decoded_blocks {
  Bytes bytes;
  std::vector<std::string> pending;  // the decoder's unfinished group after each block
  // One line for each block that gave more than its symbols make or left
  // more than three pending, and for a finish of more than two bytes.
  std::string faults;
};

// Decodes `text` in blocks of the sizes in `blocks`, which add up to its
// size, then finishes it. A block of n bytes, after at most three symbols
// left pending, completes at most n / 4 + 1 groups, within the room it is
// given; the decoder holds at most three symbols after it, the finish at
// most two bytes.
template <class Bytes>
decoded_blocks<Bytes> decode_blocks(const b64_kernel& k, const Bytes& text,
                                    const std::vector<std::size_t>& blocks) {
  decoded_blocks<Bytes> r;
  r.bytes.reserve(b64_decoded_room(text.size()));
  r.pending.reserve(blocks.size());
  b64_decoder decoder{};
  std::size_t at = 0;
  for (const std::size_t n : blocks) {
    const std::vector<std::uint8_t> block = exact_copy(text, at, n);
    std::vector<std::uint8_t> out(b64_decoded_room(n));
    const std::size_t len = k.decode_block(decoder, block, out.data());
    if (len > n / 4 * 3 + 3 || decoder.count > 3)
      r.faults += std::string(k.name) + ": a block of " + std::to_string(n) + " bytes of text at " +
                  std::to_string(at) + " gave " + std::to_string(len) + " bytes in room for " +
                  std::to_string(out.size()) + ", " + std::to_string(decoder.count) +
                  " symbols pending\n";
    append(r.bytes, out, len);
    r.pending.emplace_back(decoder.pending,
                           decoder.pending + std::min<std::size_t>(decoder.count, 4));
    at += n;
  }
  std::uint8_t tail[3];  // on the stack, its bounds as watched as the heap's
  const std::size_t len = b64_decode_finish(decoder, tail);
  if (len > 2)
    r.faults += std::string(k.name) + ": the finish gave " + std::to_string(len) + " bytes\n";
  append(r.bytes, tail, len);
  return r;
}
