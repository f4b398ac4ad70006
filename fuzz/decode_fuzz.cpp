// Arbitrary text: every block decoder, fed blocks of random sizes, must give
// the bytes that the group converter gives group by group, on the text as
// it comes and on its symbols laid out as other producers lay them out (one
// of the listed layouts, or any line length with LF or CR LF); and those
// bytes, encoded and decoded again, must come back.
#include <iterator>
#include <random>

#include "fuzz/fuzz_support.h"
#include "support/layouts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  splits split = splits::take_seed(data, size);
  const bytes text(reinterpret_cast<const char*>(data), size);
  const bytes decoded = reference_decode(text);
  for (const b64_kernel& dec : converters())
    expect_equal("decoded bytes", dec.name, decoded, decode_in_blocks(dec, text, split));
  const std::uint64_t layout = split.next();
  constexpr std::size_t LISTED = std::size(TEXT_LAYOUTS);
  const text_layout any_width = {"any", (layout >> 8) % 101,
                                 (layout >> 16) % 2 != 0 ? "\r\n" : "\n"};
  const text_layout& l =
      layout % (LISTED + 1) < LISTED ? TEXT_LAYOUTS[layout % (LISTED + 1)] : any_width;
  std::mt19937 rng(static_cast<std::uint32_t>(layout >> 32));
  const bytes wrapped = laid_out(text, l, rng);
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
