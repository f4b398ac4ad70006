// Text as other producers lay it out, for tests, fuzz targets and
// benchmarks: the symbols of a text rewrapped at any line length with LF or
// CR LF, or on one line; hostile text that breaks every pattern a decoder
// might count on; and the one list of the layouts that they all take. Free
// of GoogleTest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string_view>

#include "codec/base64.h"

// Every symbol of `text` (line breaks dropped), `width` to a line, each
// line ended by `eol`; width 0 puts all of them on one line with no break.
template <class Bytes>
Bytes rewrapped(const Bytes& text, std::size_t width, std::string_view eol) {
  Bytes out;
  out.reserve(text.size() + (width == 0 ? 0 : text.size() / width * eol.size() + eol.size()));
  std::size_t column = 0;
  for (const auto c : text) {
    if (c == '\n' || c == '\r') continue;
    out.push_back(c);
    if (width != 0 && ++column == width) {
      out.insert(out.end(), eol.begin(), eol.end());
      column = 0;
    }
  }
  if (width != 0 && column != 0) out.insert(out.end(), eol.begin(), eol.end());
  return out;
}

// n bytes of text no vector step likes: a break after every one to three
// symbols, runs of CR and LF, "=" in the middle of lines, and bytes from
// 0x80 up everywhere.
template <class Bytes>
Bytes hostile_text(std::mt19937& rng, std::size_t n) {
  static constexpr std::string_view symbols =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static constexpr std::string_view breaks[] = {"\n", "\r\n", "\r\r\n\n", "\n\n\n"};
  Bytes out;
  out.reserve(n + 8);
  while (out.size() < n) {
    const unsigned r = static_cast<unsigned>(rng());
    for (unsigned i = 0; i <= r % 3; ++i) {
      const unsigned kind = (r >> (2 + 4 * i)) % 16;
      if (kind == 0)
        out.push_back(static_cast<typename Bytes::value_type>('='));
      else if (kind < 4)
        out.push_back(static_cast<typename Bytes::value_type>(0x80 + (r >> 16) % 128));
      else
        out.push_back(static_cast<typename Bytes::value_type>(symbols[(r >> 10) % 64]));
    }
    const std::string_view brk = breaks[(r >> 20) % 4];
    out.insert(out.end(), brk.begin(), brk.end());
  }
  out.resize(n);
  return out;
}

// A layout of text: lines of `width` symbols, each ended by `eol` (width 0:
// one line), or hostile text.
struct text_layout {
  const char* name;
  std::size_t width;
  std::string_view eol;
  bool hostile = false;
};

// The layouts that the benchmarks time, the kernel tests and the fuzz
// targets decode: the tool's own first, then as other producers write it.
inline constexpr text_layout TEXT_LAYOUTS[] = {
    {"own", CHARS_PER_LINE, "\n"},       // the tool's own text
    {"76lf", 76, "\n"},                  // coreutils' base64, MIME without CR
    {"64lf", 64, "\n"},                  // openssl, PEM
    {"76crlf", 76, "\r\n"},              // MIME
    {"64crlf", 64, "\r\n"},              // PEM as Windows tools write it
    {"72crlf", CHARS_PER_LINE, "\r\n"},  // the tool's own lines through a CR LF converter
    {"oneline", 0, ""},                  // base64 -w 0, text embedded elsewhere
    {"hostile", 0, "", true},
};

// Lines of the widths where the vector kernels' ways with lines change
// hands or fall off: at a window's width and twice it, where the step over
// the tool's own lines expects a line feed (200 = 128 + 72, 328 = 256 +
// 72), past the reach of a shape search, and far past a window. The
// benchmarks time them beside TEXT_LAYOUTS, which holds 64 and 76 already;
// the kernel tests take every width anyway.
inline constexpr text_layout WIDTH_LAYOUTS[] = {
    {"32lf", 32, "\n"},     {"48lf", 48, "\n"},       {"63lf", 63, "\n"},   {"100lf", 100, "\n"},
    {"128lf", 128, "\n"},   {"200lf", 200, "\n"},     {"255lf", 255, "\n"}, {"256lf", 256, "\n"},
    {"300lf", 300, "\n"},   {"328lf", 328, "\n"},     {"500lf", 500, "\n"}, {"1000lf", 1000, "\n"},
    {"48crlf", 48, "\r\n"}, {"200crlf", 200, "\r\n"},
};

// The symbols of `text` in layout `l`; hostile text of the same size, from
// `rng`, for the hostile layout.
template <class Bytes>
Bytes laid_out(const Bytes& text, const text_layout& l, std::mt19937& rng) {
  return l.hostile ? hostile_text<Bytes>(rng, text.size()) : rewrapped(text, l.width, l.eol);
}
