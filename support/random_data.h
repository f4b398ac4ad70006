// Reproducible random data for tests, fuzz replays and benchmarks: every
// user seeds its own generator, so that a failure names the same data on
// every run. Free of GoogleTest.
#pragma once

#include <cstddef>
#include <random>
#include <string>

// `n` random bytes, in a std::string or in any other container of bytes
// that is built from a size and a value (std::vector<std::uint8_t>).
template <class Bytes = std::string>
Bytes random_bytes(std::mt19937& rng, std::size_t n) {
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes b(n, 0);
  for (auto& c : b) c = static_cast<typename Bytes::value_type>(byte(rng));
  return b;
}

// Text-like garbage: any byte value, with line breaks and pads much more
// frequent than chance would make them, so that groups are broken and
// shortened in every position.
inline std::string random_garbage_text(std::mt19937& rng, std::size_t n) {
  static constexpr char breaks_or_pads[] = {'\n', '\r', '=', '\r', '\n'};
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> pick(0, 7);
  std::uniform_int_distribution<std::size_t> which(0, sizeof breaks_or_pads - 1);
  std::string s(n, '\0');
  for (char& c : s) c = pick(rng) == 0 ? breaks_or_pads[which(rng)] : static_cast<char>(byte(rng));
  return s;
}

// A text with its line feeds turned into CR LF pairs.
inline std::string with_crlf(const std::string& text) {
  std::string s;
  s.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    if (c == '\n') s += '\r';
    s += c;
  }
  return s;
}
