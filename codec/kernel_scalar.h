// The scalar kernel's block converters: table-driven loops over the group
// rules, a word at a time, in plain C++. They run wherever no vector kernel
// applies, every vector kernel hands them what its own steps do not take,
// and they are what every vector kernel is tested against.
#pragma once

#include "codec/base64.h"

std::size_t scalar_encode_block(std::span<const std::uint8_t> in, std::uint8_t* out);
std::size_t scalar_decode_block(b64_decoder& decoder, std::span<const std::uint8_t> text,
                                std::uint8_t* out);
