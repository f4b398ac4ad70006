// Reproducible random bytes for tests: every test seeds its own generator,
// so a failure names the same data on every run.
#pragma once

#include <cstddef>
#include <random>
#include <string>

inline std::string random_bytes(std::mt19937& rng, std::size_t n) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(byte(rng));
  return s;
}

// Text-like garbage: any byte value, with line breaks and pads much more
// frequent than chance would make them, so that groups are broken and
// shortened in every position.
inline std::string random_garbage_text(std::mt19937& rng, std::size_t n) {
  static constexpr char specials[] = {'\n', '\r', '=', '\r', '\n'};
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> pick(0, 7);
  std::uniform_int_distribution<std::size_t> special(0, sizeof specials - 1);
  std::string s(n, '\0');
  for (char& c : s) c = pick(rng) == 0 ? specials[special(rng)] : static_cast<char>(byte(rng));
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
