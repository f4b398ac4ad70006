// The scalar kernel's block converters: table-driven loops over the group
// rules, a word at a time, in plain C++. They run wherever no vector kernel
// applies, every vector kernel hands them what its own steps do not take,
// and they are what every vector kernel is tested against.
#pragma once

#include "codec/base64.h"

namespace scalar {

std::size_t encode_block(std::span<const std::uint8_t> in, std::uint8_t* out);
std::size_t decode_block(b64_decoder& decoder, std::span<const std::uint8_t> text,
                         std::uint8_t* out);

// ---- Where a vector decoder hands back -------------------------------------------
//
// The steps that the vector decoders' loop (codec/vector_decode.h) takes
// where a vector run stops; each moves both pointers past what it did.

// Adds text to the group that the decoder holds open, up to the group's end
// or the end of the text.
void continue_group(b64_decoder& decoder, const std::uint8_t*& text_at, const std::uint8_t* end,
                    std::uint8_t*& out_at);

// Decodes through the first pad or line break at text_at or after it: the
// whole groups before it, then the run of breaks, or the group that holds
// it. That byte must stand at least four bytes before the end of the text.
void decode_through_break_or_pad(b64_decoder& decoder, const std::uint8_t*& text_at,
                                 const std::uint8_t* end, std::uint8_t*& out_at);

}  // namespace scalar
