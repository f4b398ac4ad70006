// The one place that chooses how blocks are converted.
#include "codec/base64.h"
#include "codec/block.h"

std::size_t b64_encode_block(std::span<const std::uint8_t> in, std::uint8_t* out) {
  return scalar_encode_block(in, out);
}

std::size_t b64_decode_block(b64_decoder& decoder, std::span<const std::uint8_t> text,
                             std::uint8_t* out) {
  return scalar_decode_block(decoder, text, out);
}
