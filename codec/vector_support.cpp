// The scalar steps that the vector decoders' loop hands back to.
#include "codec/vector_support.h"

#include <algorithm>

void scalar_continue_group(b64_decoder& decoder, const std::uint8_t*& text_at,
                           const std::uint8_t* end, std::uint8_t*& out_at) {
  const std::size_t missing = 4 - decoder.count;
  const std::size_t taken = std::min(missing, static_cast<std::size_t>(end - text_at));
  out_at += scalar_decode_block(decoder, {text_at, taken}, out_at);
  text_at += taken;
}

void scalar_decode_through_break_or_pad(b64_decoder& decoder, const std::uint8_t*& text_at,
                                        const std::uint8_t* end, std::uint8_t*& out_at) {
  std::size_t stop_at = 0;
  while (!b64_is_break_or_pad(text_at[stop_at])) ++stop_at;
  const std::size_t whole_groups = stop_at / 4 * 4;
  out_at += scalar_decode_block(decoder, {text_at, whole_groups}, out_at);
  text_at += whole_groups;
  if (stop_at == whole_groups && b64_is_line_break(*text_at)) {  // a break between groups
    while (text_at < end && b64_is_line_break(*text_at)) ++text_at;
    return;
  }
  // The group that holds it, as the scalar loop takes it: a pad there
  // shortens it or not, a break there leaves it open in the decoder.
  out_at += scalar_decode_block(decoder, {text_at, 4}, out_at);
  text_at += 4;
}
