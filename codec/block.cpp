// The scalar block converters: the obvious loops over the group rules.
#include <algorithm>
#include <cstring>

#include "codec/block.h"
#include "codec/tables.h"

namespace {

inline std::uint8_t* put_group(const std::uint8_t* p, std::uint8_t* o) {
  const b64_sextets s = b64_split(p[0], p[1], p[2]);
  for (int i = 0; i < 4; ++i) o[i] = B64_ENCODE_TABLE[s.values[i]];
  return o + 4;
}

// Decodes a full group in `q` to `o`; returns where the next group goes.
inline std::uint8_t* take_group(const std::uint8_t* q, std::uint8_t* o) {
  const b64_octets r = b64_join(B64_DECODE_TABLE[q[0]], B64_DECODE_TABLE[q[1]],
                                B64_DECODE_TABLE[q[2]], B64_DECODE_TABLE[q[3]]);
  o[0] = r.bytes[0];
  o[1] = r.bytes[1];
  o[2] = r.bytes[2];
  return o + b64_group_length(q[2], q[3]);
}

}  // namespace

std::size_t scalar_encode_block(std::span<const std::uint8_t> in, std::uint8_t* out) {
  const std::uint8_t* p = in.data();
  std::size_t n = in.size();
  std::uint8_t* o = out;
  for (; n >= BYTES_PER_LINE; n -= BYTES_PER_LINE) {
    for (std::size_t g = 0; g < BYTES_PER_LINE / 3; ++g, p += 3) o = put_group(p, o);
    *o++ = '\n';
  }
  for (; n >= 3; n -= 3, p += 3) o = put_group(p, o);
  if (n > 0) {  // the last one or two bytes, zero-filled, then padded
    const std::uint8_t tail[3] = {p[0], n > 1 ? p[1] : std::uint8_t{0}, 0};
    put_group(tail, o);
    o[3] = PAD;
    if (n == 1) o[2] = PAD;
    o += 4;
  }
  return static_cast<std::size_t>(o - out);
}

std::size_t scalar_decode_block(b64_decoder& decoder, std::span<const std::uint8_t> text,
                                std::uint8_t* out) {
  std::uint8_t q[4];
  std::memcpy(q, decoder.pending, sizeof q);
  std::size_t k = decoder.count;
  std::uint8_t* o = out;
  const std::uint8_t* t = text.data();
  const std::uint8_t* const end = t + text.size();
  while (t < end) {
    // Most groups stand whole between line breaks: decode them in place.
    if (k == 0 && end - t >= 4 && !b64_is_line_break(t[0]) && !b64_is_line_break(t[1]) &&
        !b64_is_line_break(t[2]) && !b64_is_line_break(t[3])) {
      o = take_group(t, o);
      t += 4;
      continue;
    }
    const std::uint8_t c = *t++;
    if (b64_is_line_break(c)) continue;
    q[k++] = c;
    if (k == 4) {
      o = take_group(q, o);
      k = 0;
    }
  }
  std::memcpy(decoder.pending, q, sizeof q);
  decoder.count = k;
  return static_cast<std::size_t>(o - out);
}

std::size_t b64_decode_finish(b64_decoder& decoder, std::uint8_t* out) {
  if (decoder.count == 0) return 0;
  for (std::size_t i = decoder.count; i < 4; ++i) decoder.pending[i] = PAD;
  decoder.count = 0;
  return static_cast<std::size_t>(take_group(decoder.pending, out) - out);
}

void scalar_continue_group(b64_decoder& decoder, const std::uint8_t*& text_at,
                           const std::uint8_t* end, std::uint8_t*& out_at) {
  const std::size_t missing = 4 - decoder.count;
  const std::size_t taken = std::min(missing, static_cast<std::size_t>(end - text_at));
  out_at += scalar_decode_block(decoder, {text_at, taken}, out_at);
  text_at += taken;
}

void scalar_decode_through_special(b64_decoder& decoder, const std::uint8_t*& text_at,
                                   const std::uint8_t* end, std::uint8_t*& out_at) {
  std::size_t special_at = 0;
  while (!b64_is_special(text_at[special_at])) ++special_at;
  const std::size_t whole_groups = special_at / 4 * 4;
  out_at += scalar_decode_block(decoder, {text_at, whole_groups}, out_at);
  text_at += whole_groups;
  if (special_at == whole_groups && b64_is_line_break(*text_at)) {  // a break between groups
    while (text_at < end && b64_is_line_break(*text_at)) ++text_at;
    return;
  }
  // The group that holds it, as the scalar loop takes it: a pad there
  // shortens it or not, a break there leaves it open in the decoder.
  out_at += scalar_decode_block(decoder, {text_at, 4}, out_at);
  text_at += 4;
}
