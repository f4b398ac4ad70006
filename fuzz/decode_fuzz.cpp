// Arbitrary text: every block decoder, fed blocks of random sizes, must give
// the bytes that the group converter gives group by group, on the text as
// it comes and on its symbols laid out as other producers lay them out
// (any line length, LF or CR LF); and those bytes, encoded and decoded
// again, must come back.
#include "fuzz/fuzz_support.h"
#include "support/layouts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  splits split = splits::take_seed(data, size);
  const bytes text(reinterpret_cast<const char*>(data), size);
  const bytes decoded = reference_decode(text);
  for (const b64_kernel& dec : converters())
    expect_equal("decoded bytes", dec.name, decoded, decode_in_blocks(dec, text, split));
  const std::uint64_t layout = split.next();
  const bytes wrapped = rewrapped(text, layout % 101, (layout >> 8) % 2 != 0 ? "\r\n" : "\n");
  const bytes wrapped_decoded = reference_decode(wrapped);
  for (const b64_kernel& dec : converters())
    expect_equal("decoded rewrapped text", dec.name, wrapped_decoded,
                 decode_in_blocks(dec, wrapped, split));
  for (const b64_kernel& enc : converters()) {
    const bytes again = encode_in_blocks(enc, decoded, split);
    expect_equal("encoded bytes", enc.name, reference_encode(decoded), again);
    for (const b64_kernel& dec : converters())
      expect_equal("round trip", dec.name, decoded, decode_in_blocks(dec, again, split));
  }
  return 0;
}
