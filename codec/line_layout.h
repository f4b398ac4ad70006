// The tool's line layout as the vector kernels meet it: where a symbol of a
// run of whole lines stands in their text, and whether such lines start at
// a place. The steps that take whole lines at a time are laid out by these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/base64.h"

// Where symbol `symbol` of a run of whole lines stands in their text: after
// the line feeds of the lines before it.
constexpr std::size_t b64_text_offset(std::size_t symbol) {
  return symbol + symbol / CHARS_PER_LINE;
}

// How many symbols from `symbol` on stand before the end of its line.
constexpr std::size_t b64_chars_to_line_end(std::size_t symbol) {
  return CHARS_PER_LINE - symbol % CHARS_PER_LINE;
}

// True if `lines` lines of the tool's layout may start at `text`: each of
// their line feeds stands in its place. What stands between them is for
// the caller to check.
template <std::size_t lines>
constexpr bool b64_line_feeds_at(const std::uint8_t* text) {
  bool all = true;
  for (std::size_t i = 1; i <= lines; ++i) all &= text[i * LINE_SIZE - 1] == '\n';
  return all;
}
