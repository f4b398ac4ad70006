// The reference for the text format: the obvious loop over the group
// converters, one group at a time, and nothing else. Deliberately the
// slowest plain loop, so that it shares no code with what it checks: the
// scalar kernel, the file functions and the tool are held to it by the
// tests, every kernel by the fuzz targets too, and so it is free of
// GoogleTest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "codec/base64.h"

// Bytes and text in whichever container the caller keeps them: std::string,
// or std::vector<std::uint8_t> where they go to a kernel as they are.
template <class T>
concept byte_container = sizeof(typename T::value_type) == 1 && requires(T t, const char* p) {
  t.insert(t.end(), p, p + 1);
  t.push_back('\n');
};

// Groups of four characters; a line feed after every 18th complete group;
// the last one or two bytes in a group padded with "=", never followed by
// a line feed.
template <byte_container Bytes>
Bytes reference_encode(const Bytes& bytes) {
  Bytes text;
  auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::size_t i = 0, groups = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const char* group = b64_encode_group(at(i), at(i + 1), at(i + 2));
    text.insert(text.end(), group, group + 4);
    if (++groups % (BYTES_PER_LINE / 3) == 0) text.push_back('\n');
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    char* group = b64_encode_group(at(i), rest > 1 ? at(i + 1) : 0, 0);
    for (std::size_t k = rest + 1; k < 4; ++k) group[k] = PAD;
    text.insert(text.end(), group, group + 4);
  }
  return text;
}

// CR and LF skipped anywhere; every other byte takes a symbol position;
// each group gives the bytes that b64_group_length counts; an unfinished
// last group is filled with "=".
template <byte_container Bytes>
Bytes reference_decode(const Bytes& text) {
  Bytes bytes;
  char group[4];
  std::size_t k = 0;
  auto emit = [&] {
    const std::uint8_t* b = b64_decode_group(group);
    bytes.insert(bytes.end(), b, b + b64_group_length(group[2], group[3]));
    k = 0;
  };
  for (const auto c : text) {
    if (b64_is_line_break(static_cast<std::uint8_t>(c))) continue;
    group[k++] = static_cast<char>(c);
    if (k == 4) emit();
  }
  if (k > 0) {
    while (k < 4) group[k++] = PAD;
    emit();
  }
  return bytes;
}

// Literals and views, as text.
inline std::string reference_encode(std::string_view bytes) {
  return reference_encode(std::string(bytes));
}
inline std::string reference_decode(std::string_view text) {
  return reference_decode(std::string(text));
}
