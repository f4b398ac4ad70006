// The scalar block converters: the plain loops over the group rules, used
// wherever no vector kernel applies and the reference kernels are tested
// against.
#pragma once

#include "codec/base64.h"

std::size_t scalar_encode_block(std::span<const std::uint8_t> in, std::uint8_t* out);
std::size_t scalar_decode_block(b64_decoder& decoder, std::span<const std::uint8_t> text,
                                std::uint8_t* out);
