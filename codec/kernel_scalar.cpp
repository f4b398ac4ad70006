// The scalar kernel: table-driven loops over the group rules, a word at a
// time wherever the text allows it, a byte at a time elsewhere.
#include "codec/kernel_scalar.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "codec/kernel.h"
#include "codec/kernel_scalar_tables.h"

namespace scalar {
namespace {

// ---- Encoding ----------------------------------------------------------------

// The two characters of the low twelve bits of `bits`.
inline void put_pair(std::uint8_t* dst, std::uint64_t bits) {
  std::memcpy(dst, ENCODE_PAIR_TABLE[bits & 0xFFF].data(), 2);
}

// One group: three bytes to four characters.
inline std::uint8_t* encode_three(const std::uint8_t* src, std::uint8_t* dst) {
  const std::uint32_t bits = std::uint32_t{src[0]} << 16 | std::uint32_t{src[1]} << 8 | src[2];
  put_pair(dst, bits >> 12);
  put_pair(dst + 2, bits);
  return dst + 4;
}

// The eight bytes at src as one number, src[0] in the top byte, whatever
// the host's byte order.
inline std::uint64_t load_in_text_order(const std::uint8_t* src) {
  std::uint64_t word;
  std::memcpy(&word, src, sizeof word);
  if constexpr (std::endian::native == std::endian::little) {
    word = (word & 0x00FF00FF00FF00FF) << 8 | (word >> 8 & 0x00FF00FF00FF00FF);
    word = (word & 0x0000FFFF0000FFFF) << 16 | (word >> 16 & 0x0000FFFF0000FFFF);
    word = word << 32 | word >> 32;
  }
  return word;
}

// Two groups from one 64-bit load: reads eight bytes, two past the six.
static_assert(BYTES_PER_LINE % 6 == 0, "a line is whole pairs of groups");
inline std::uint8_t* encode_six(const std::uint8_t* src, std::uint8_t* dst) {
  const std::uint64_t bits = load_in_text_order(src);
  put_pair(dst, bits >> 52);
  put_pair(dst + 2, bits >> 40);
  put_pair(dst + 4, bits >> 28);
  put_pair(dst + 6, bits >> 16);
  return dst + 8;
}

// ---- Decoding ----------------------------------------------------------------

// Decodes the group in `symbols` by the rule itself, pads and all; returns
// where the next group goes.
inline std::uint8_t* take_group(const std::uint8_t* symbols, std::uint8_t* dst) {
  const b64_octets r = b64_join(B64_DECODE_TABLE[symbols[0]], B64_DECODE_TABLE[symbols[1]],
                                B64_DECODE_TABLE[symbols[2]], B64_DECODE_TABLE[symbols[3]]);
  dst[0] = r.bytes[0];
  dst[1] = r.bytes[1];
  dst[2] = r.bytes[2];
  return dst + b64_group_length(symbols[2], symbols[3]);
}

// A group as one 32-bit word: its three bytes in text order, then a fourth
// that holds the mark of a line break or a pad and that the next group's store overwrites.
inline std::uint32_t decode_word(const std::uint8_t* symbols) {
  const auto& table = DECODE_POSITION_TABLES;
  return table[0][symbols[0]] | table[1][symbols[1]] | table[2][symbols[2]] | table[3][symbols[3]];
}

// The tool's own line: 72 symbols, none a line break or a pad, and a line feed.
// Decodes it, two groups per check, and returns true; or returns false at
// the first pair of groups that holds a pad or a line break, having
// written only within the line's 54 bytes and one more.
static_assert(CHARS_PER_LINE % 8 == 0, "a line is whole pairs of groups");
inline bool decode_line(const std::uint8_t* src, std::uint8_t* dst) {
  for (std::size_t pair = 0; pair < CHARS_PER_LINE / 8; ++pair, src += 8, dst += 6) {
    const std::uint32_t first = decode_word(src);
    const std::uint32_t second = decode_word(src + 4);
    if (((first | second) & BREAK_OR_PAD_MARK) != 0) return false;
    std::memcpy(dst, &first, sizeof first);
    std::memcpy(dst + 3, &second, sizeof second);
  }
  return *src == '\n';
}

// Decodes up to `groups` groups at src, stopping at the first that holds a
// line break or a pad; returns how many it decoded.
inline std::size_t decode_plain_groups(const std::uint8_t* src, std::size_t groups,
                                       std::uint8_t* dst) {
  for (std::size_t done = 0; done < groups; ++done, src += 4, dst += 3) {
    const std::uint32_t word = decode_word(src);
    if ((word & BREAK_OR_PAD_MARK) != 0) return done;
    std::memcpy(dst, &word, sizeof word);
  }
  return groups;
}

}  // namespace

std::size_t encode_block(std::span<const std::uint8_t> in, std::uint8_t* out) {
  const std::uint8_t* src = in.data();
  const std::uint8_t* const end = src + in.size();
  std::uint8_t* dst = out;
  // Whole lines, two groups per step while the two bytes each step reads
  // beyond them are still in the block ...
  while (static_cast<std::size_t>(end - src) >= BYTES_PER_LINE + 2) {
    for (std::size_t step = 0; step < BYTES_PER_LINE / 6; ++step, src += 6)
      dst = encode_six(src, dst);
    *dst++ = '\n';
  }
  // ... then a group at a time: the last line, and the groups after it.
  for (std::size_t line_groups = 0; end - src >= 3; src += 3) {
    dst = encode_three(src, dst);
    if (++line_groups == BYTES_PER_LINE / 3) {
      *dst++ = '\n';
      line_groups = 0;
    }
  }
  if (src != end) {  // the last one or two bytes, zero-filled, then padded
    const std::size_t rest = static_cast<std::size_t>(end - src);
    const std::uint8_t tail[3] = {src[0], rest > 1 ? src[1] : std::uint8_t{0}, 0};
    encode_three(tail, dst);
    dst[3] = PAD;
    if (rest == 1) dst[2] = PAD;
    dst += 4;
  }
  return static_cast<std::size_t>(dst - out);
}

std::size_t decode_block(b64_decoder& decoder, std::span<const std::uint8_t> text,
                         std::uint8_t* out) {
  std::uint8_t group[4];  // the symbols of the group being gathered
  std::memcpy(group, decoder.pending, sizeof group);
  std::size_t held = decoder.count;
  const std::uint8_t* src = text.data();
  const std::uint8_t* const end = src + text.size();
  std::uint8_t* dst = out;
  while (src < end) {
    if (held == 0) {
      while (static_cast<std::size_t>(end - src) >= LINE_SIZE && decode_line(src, dst)) {
        src += LINE_SIZE;
        dst += BYTES_PER_LINE;
      }
      // Lines of other lengths, and the groups of a line up to its first pad
      // or break.
      const std::size_t plain =
          decode_plain_groups(src, static_cast<std::size_t>(end - src) / 4, dst);
      src += 4 * plain;
      dst += 3 * plain;
      if (src == end) break;
    }
    // A line break, a group with a pad or a break inside, or the last
    // symbols of the block: a byte at a time.
    const std::uint8_t c = *src++;
    if (b64_is_line_break(c)) continue;
    group[held++] = c;
    if (held == 4) {
      dst = take_group(group, dst);
      held = 0;
    }
  }
  std::memcpy(decoder.pending, group, sizeof group);
  decoder.count = held;
  return static_cast<std::size_t>(dst - out);
}

void continue_group(b64_decoder& decoder, const std::uint8_t*& text_at, const std::uint8_t* end,
                    std::uint8_t*& out_at) {
  const std::size_t missing = 4 - decoder.count;
  const std::size_t taken = std::min(missing, static_cast<std::size_t>(end - text_at));
  out_at += decode_block(decoder, {text_at, taken}, out_at);
  text_at += taken;
}

void decode_through_break_or_pad(b64_decoder& decoder, const std::uint8_t*& text_at,
                                 const std::uint8_t* end, std::uint8_t*& out_at) {
  std::size_t stop_at = 0;
  while (!b64_is_break_or_pad(text_at[stop_at])) ++stop_at;
  const std::size_t whole_groups = stop_at / 4 * 4;
  out_at += decode_block(decoder, {text_at, whole_groups}, out_at);
  text_at += whole_groups;
  if (stop_at == whole_groups && b64_is_line_break(*text_at)) {  // a break between groups
    while (text_at < end && b64_is_line_break(*text_at)) ++text_at;
    return;
  }
  // The group that holds it, as the scalar loop takes it: a pad there
  // shortens it or not, a break there leaves it open in the decoder.
  out_at += decode_block(decoder, {text_at, 4}, out_at);
  text_at += 4;
}

}  // namespace scalar

const b64_kernel* b64_scalar_kernel() {
  static constexpr b64_kernel SCALAR_KERNEL = {b64_kernel_name(b64_kernel_kind::scalar),
                                               scalar::encode_block, scalar::decode_block};
  return &SCALAR_KERNEL;
}
