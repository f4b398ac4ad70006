// The scalar block converters: the plain loops over the group rules, used
// wherever no vector kernel applies and the reference kernels are tested
// against.
#pragma once

#include "codec/base64.h"

std::size_t scalar_encode_block(std::span<const std::uint8_t> in, std::uint8_t* out);
std::size_t scalar_decode_block(b64_decoder& decoder, std::span<const std::uint8_t> text,
                                std::uint8_t* out);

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
