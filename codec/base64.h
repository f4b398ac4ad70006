// The Base64 codec: the alphabet, the group rules and the block converters
// that the file functions (file/file.h) loop over.
//
// The alphabet and the decode rule are stated once, here, as constexpr
// functions. Everything faster (tables, block loops, vector kernels) is
// derived from them and tested against them.
//
// The group converters are the interface the format is defined by, and the
// tests' reference: an obvious group-by-group loop over them is the oracle
// that the scalar kernel is checked against, and the scalar kernel is what
// every vector kernel is checked against. The tool itself streams through
// the block converters, which the dispatch point hands to one kernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Input bytes whose text fills one line; the line then ends in a line feed.
inline constexpr std::size_t BYTES_PER_LINE = 54;
inline constexpr std::size_t CHARS_PER_LINE = BYTES_PER_LINE / 3 * 4;  // 72
inline constexpr std::size_t LINE_SIZE = CHARS_PER_LINE + 1;           // with its line feed
inline constexpr char PAD = '=';

// ---- Symbols ---------------------------------------------------------------

// One value 0..63 to its character of the standard (not URL-safe) alphabet.
constexpr char b64_encode_symbol(std::uint8_t value) {
  if (value <= 25) return static_cast<char>(value + 0x41);  // A..Z
  if (value <= 51) return static_cast<char>(value + 0x47);  // a..z
  if (value <= 61) return static_cast<char>(value - 4);     // 0..9
  if (value == 62) return '+';
  return '/';
}

// Any byte to a value. No byte is rejected: the order of the tests below is
// the rule, and it gives every byte outside the alphabet a fixed fallback
// value (which may exceed 63).
constexpr std::uint8_t b64_decode_symbol(std::uint8_t c) {
  if (c == '=') return 0;
  if (c == '/') return 63;
  if (c == '+') return 62;
  if (c <= 0x39) return static_cast<std::uint8_t>(c + 4);
  if (c <= 0x5A) return static_cast<std::uint8_t>(c - 0x41);
  if (c <= 0x7A) return static_cast<std::uint8_t>(c - 0x47);
  return c;
}

// ---- Groups ----------------------------------------------------------------

struct b64_sextets {
  std::uint8_t values[4];
};
struct b64_octets {
  std::uint8_t bytes[3];
};

// Three bytes to the four 6-bit values that their characters stand for.
constexpr b64_sextets b64_split(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  return {{static_cast<std::uint8_t>(a >> 2),
           static_cast<std::uint8_t>(((a << 4) & 0x30) | (b >> 4)),
           static_cast<std::uint8_t>(((b << 2) & 0x3C) | (c >> 6)),
           static_cast<std::uint8_t>(c & 0x3F)}};
}

// Four decoded values (each 0..255) to three bytes. The fourth value enters
// the third byte unmasked, so fallback values above 63 show there.
constexpr b64_octets b64_join(std::uint8_t v0, std::uint8_t v1, std::uint8_t v2, std::uint8_t v3) {
  return {{static_cast<std::uint8_t>((v0 << 2) | ((v1 >> 4) & 0x03)),
           static_cast<std::uint8_t>(((v1 << 4) & 0xF0) | ((v2 >> 2) & 0x0F)),
           static_cast<std::uint8_t>(((v2 << 6) & 0xC0) | v3)}};
}

// How many bytes a group of four symbols stands for: "=" in the fourth and
// in the third position each take one away, in any group of the text.
constexpr std::size_t b64_group_length(std::uint8_t sym2, std::uint8_t sym3) {
  return 3 - (sym3 == PAD) - (sym2 == PAD);
}

// The two bytes that a decoder skips wherever they stand.
constexpr bool b64_is_line_break(std::uint8_t c) { return c == '\r' || c == '\n'; }

// The same bytes as a list, which every vector kernel builds its marks of
// line breaks from, one compare per byte listed: a change of the rule above
// that the list does not follow fails here, at compile time.
inline constexpr std::uint8_t B64_LINE_BREAKS[] = {'\n', '\r'};

constexpr bool b64_line_breaks_are_listed() {
  for (unsigned c = 0; c < 256; ++c) {
    std::size_t listed = 0;
    for (const std::uint8_t b : B64_LINE_BREAKS) listed += b == c;
    if (listed != (b64_is_line_break(static_cast<std::uint8_t>(c)) ? 1u : 0u)) return false;
  }
  return true;
}
static_assert(b64_line_breaks_are_listed(), "each line break listed once, and nothing else");

// The bytes that end a run of symbols: a line break or the pad.
constexpr bool b64_is_break_or_pad(std::uint8_t c) { return b64_is_line_break(c) || c == PAD; }

// The group converters return a pointer to a process-wide buffer that the
// next call of the same converter overwrites.
char* b64_encode_group(std::uint8_t a, std::uint8_t b, std::uint8_t c);
std::uint8_t* b64_decode_group(const char* symbols);

// ---- Blocks ----------------------------------------------------------------
//
// The block converters and the end of a text are defined in dispatch.cpp,
// which hands each block to the kernel chosen for the process.

// Text size of n input bytes: full lines of 72 characters and a line feed,
// then the groups of the rest, the last one padded.
constexpr std::size_t b64_encoded_size(std::size_t n) {
  return n / BYTES_PER_LINE * LINE_SIZE + (n % BYTES_PER_LINE + 2) / 3 * 4;
}

// Encodes `in` as a text that starts on a fresh line; returns its size
// (b64_encoded_size). A file encoded in blocks whose sizes are multiples of
// BYTES_PER_LINE, all but the last, gives the text of the whole file.
std::size_t b64_encode_block(std::span<const std::uint8_t> in, std::uint8_t* out);

// A decoder carries the symbols of a group that a block left unfinished.
struct b64_decoder {
  std::uint8_t pending[4];
  std::size_t count;  // symbols in pending, 0..3
};

// Room the decoder needs for a block of n text bytes: it writes whole groups,
// and a kernel may use the room past what it reports as scratch, never more.
constexpr std::size_t b64_decoded_room(std::size_t n) { return (n / 4 + 2) * 3; }

// Decodes a block of text, skipping CR and LF anywhere; returns the bytes
// written. Symbols of an unfinished group stay in the decoder.
std::size_t b64_decode_block(b64_decoder& decoder, std::span<const std::uint8_t> text,
                             std::uint8_t* out);

// Ends a text: an unfinished group decodes as if "=" filled its missing
// positions. Needs room for three bytes; returns the bytes written (0 to 2).
std::size_t b64_decode_finish(b64_decoder& decoder, std::uint8_t* out);
