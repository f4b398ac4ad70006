// The group converters: one group at a time, through fixed result buffers.
#include "codec/base64.h"

namespace {
char encoded_group[4];
std::uint8_t decoded_group[3];
}  // namespace

char* b64_encode_group(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const b64_sextets s = b64_split(a, b, c);
  for (int i = 0; i < 4; ++i) encoded_group[i] = b64_encode_symbol(s.values[i]);
  return encoded_group;
}

std::uint8_t* b64_decode_group(const char* symbols) {
  std::uint8_t v[4];
  for (int i = 0; i < 4; ++i) v[i] = b64_decode_symbol(static_cast<std::uint8_t>(symbols[i]));
  const b64_octets o = b64_join(v[0], v[1], v[2], v[3]);
  for (int i = 0; i < 3; ++i) decoded_group[i] = o.bytes[i];
  return decoded_group;
}
