// Where a decoded block ends: after its last line feed, so that the partial
// line after it starts the next block and every block starts on a line as
// the text does. The vector kernels take runs of whole lines of one length
// at a time, and a block that starts inside a line leaves them a line
// shape they take up only later. Shared by the file loop and the bench of
// the loop's blocks.
#pragma once

#include <string.h>  // memrchr

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "codec/base64.h"

// The file functions read and convert in blocks of this many bytes, text and
// data alike: whole lines, so that every block but the last encodes to whole
// lines too. A block and its output fit together in a core's own cache, so
// the conversion reads what read() has just copied from the cache, and
// write() takes what the conversion has just put there; smaller blocks cost
// more calls, larger ones spill.
inline constexpr std::size_t B64_FILE_BLOCK = BYTES_PER_LINE * 2048;  // 108 KiB

// A line longer than this has no length to keep: a block without a line
// feed in its last MAX_CARRIED bytes is converted whole.
inline constexpr std::size_t MAX_CARRIED = 4096;

// The bytes of `block` up to and with its last line feed, or all of them.
inline std::size_t whole_lines(std::span<const std::uint8_t> block) {
  const std::size_t tail = std::min(block.size(), MAX_CARRIED);
  const std::uint8_t* const from = block.data() + block.size() - tail;
  const void* const lf = memrchr(from, '\n', tail);
  if (lf == nullptr) return block.size();
  return static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - block.data()) + 1;
}

// One block of a text in the file loop's buffer: the `got` bytes at
// `block`, the start of a line carried from the block before and what was
// read after it. `convert` takes its whole lines, or all of it when `ends`
// (the text ends with it, or is not cut at lines); the rest moves to the
// buffer's start to begin the next block, the next read going after it.
// Returns how many bytes moved.
template <class Convert>
std::size_t convert_lines_and_carry(std::uint8_t* block, std::size_t got, bool ends,
                                    Convert&& convert) {
  const std::size_t now = ends ? got : whole_lines({block, got});
  convert(std::span<const std::uint8_t>(block, now));
  std::memmove(block, block + now, got - now);
  return got - now;
}

// Of `got` bytes read before a read failed, the ones encoding may convert:
// whole groups only, a true prefix of the whole input's text; one or two
// bytes more would be padded as though the input ended there. (A decoder
// holds an unfinished group back itself.)
inline std::size_t whole_groups(std::size_t got) { return got - got % 3; }
