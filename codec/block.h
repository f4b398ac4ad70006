// The scalar block converters: table-driven loops over the group rules, a
// word at a time, in plain C++. They run wherever no vector kernel applies,
// and they are what every vector kernel is tested against.
#pragma once

#include "codec/base64.h"

std::size_t scalar_encode_block(std::span<const std::uint8_t> in, std::uint8_t* out);
std::size_t scalar_decode_block(b64_decoder& decoder, std::span<const std::uint8_t> text,
                                std::uint8_t* out);

// The bytes that vector steps stop at: the line breaks and the pad.
constexpr bool b64_is_special(std::uint8_t c) { return b64_is_line_break(c) || c == PAD; }

// Where a vector kernel's step stops, it hands back to these.

// Adds text to the group that the decoder holds open, up to the group's end
// or the end of the text.
void scalar_continue_group(b64_decoder& decoder, const std::uint8_t*& p, const std::uint8_t* end,
                           std::uint8_t*& o);

// Decodes through the first pad or line break at p or after it: the whole
// groups before it, then the run of breaks, or the group that holds it. That
// byte must stand at least four bytes before the end of the text.
void scalar_decode_through_special(b64_decoder& decoder, const std::uint8_t*& p,
                                   const std::uint8_t* end, std::uint8_t*& o);

// The loop that every vector decoder runs around its vector step.
// `vector_step(p, o, end, room_end)` decodes what it can at p and returns
// true when it stopped at a pad or line break (at p or within its window,
// at least four bytes before the end), false when too little text or room
// is left for it. The scalar steps take everything else.
template <class VectorStep>
std::size_t drive_vector_decoder(b64_decoder& decoder, std::span<const std::uint8_t> text,
                                 std::uint8_t* out, VectorStep vector_step) {
  const std::uint8_t* p = text.data();
  const std::uint8_t* const end = p + text.size();
  std::uint8_t* o = out;
  const std::uint8_t* const room_end = out + b64_decoded_room(text.size());
  for (;;) {
    if (decoder.count != 0) {  // a group left open by the last block or a break
      if (p == end) break;
      scalar_continue_group(decoder, p, end, o);
      continue;
    }
    if (!vector_step(p, o, end, room_end)) break;
    scalar_decode_through_special(decoder, p, end, o);
  }
  const std::size_t done = static_cast<std::size_t>(o - out);
  return done + scalar_decode_block(decoder, {p, static_cast<std::size_t>(end - p)}, o);
}
