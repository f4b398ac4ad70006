// Arbitrary bytes: every block encoder, fed whole-line blocks of random
// sizes, must give the text that the group converter gives group by group,
// and every block decoder must turn that text back into the bytes.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  splits split = splits::take_seed(data, size);
  const bytes input(reinterpret_cast<const char*>(data), size);
  const bytes text = reference_encode(input);
  if (text.size() != b64_encoded_size(size)) {
    std::fprintf(stderr, "reference text of %zu bytes has %zu characters\n", size, text.size());
    std::abort();
  }
  for (const b64_kernel& enc : converters())
    expect_equal("encoded text", enc.name, text, encode_in_blocks(enc, input, split));
  for (const b64_kernel& dec : converters())
    expect_equal("decoded text", dec.name, input, decode_in_blocks(dec, text, split));
  return 0;
}
