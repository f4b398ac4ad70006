// A plain reference for the text format, built only from the group
// converters: the block converters and the file functions are checked
// against it. Deliberately the slowest obvious loop, one group at a time.
#pragma once

#include <cstdint>
#include <string>

#include "codec/base64.h"

// Groups of four characters; a line feed after every 18th complete group;
// the last one or two bytes in a group padded with "=", never followed by
// a line feed.
inline std::string reference_encode(const std::string& bytes) {
  std::string text;
  const std::size_t full = bytes.size() / 3 * 3;
  std::size_t groups = 0;
  auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  for (std::size_t i = 0; i < full; i += 3) {
    text.append(b64_encode_group(at(i), at(i + 1), at(i + 2)), 4);
    if (++groups % 18 == 0) text += '\n';
  }
  const std::size_t rest = bytes.size() - full;
  if (rest > 0) {
    std::uint8_t tail[3] = {0, 0, 0};
    for (std::size_t k = 0; k < rest; ++k) tail[k] = at(full + k);
    char* g = b64_encode_group(tail[0], tail[1], tail[2]);
    for (std::size_t k = rest + 1; k < 4; ++k) g[k] = '=';
    text.append(g, 4);
  }
  return text;
}

// CR and LF skipped anywhere; every other byte takes a symbol position;
// each group gives three bytes less one for "=" in the fourth and one for
// "=" in the third position; an unfinished last group is filled with "=".
inline std::string reference_decode(const std::string& text) {
  std::string bytes;
  char group[4];
  std::size_t k = 0;
  auto emit = [&] {
    const std::uint8_t* b = b64_decode_group(group);
    std::size_t n = 3;
    if (group[3] == '=') --n;
    if (group[2] == '=') --n;
    bytes.append(reinterpret_cast<const char*>(b), n);
  };
  for (char c : text) {
    if (c == '\r' || c == '\n') continue;
    group[k++] = c;
    if (k == 4) {
      emit();
      k = 0;
    }
  }
  if (k > 0) {
    for (; k < 4; ++k) group[k] = '=';
    emit();
  }
  return bytes;
}
