// The one place that chooses how blocks are converted: the widest kernel
// that the processor runs, or the one the build pinned, chosen on first use
// (by the file functions before they start a thread) and kept for the
// process. Here too the block converters of base64.h, which
// hand each block to that kernel, and the end of a text, which is the same
// for every kernel.
#include "codec/kernel.h"

namespace {

const b64_kernel& choose_kernel() {
#ifdef B64_PINNED_KERNEL
  // A pinned build runs its one kernel end to end; where the processor lacks
  // it the scalar loops stand in, and the dispatch test reports the mismatch.
  if (const b64_kernel* k = b64_find_kernel(b64_kernel_kind::B64_PINNED_KERNEL)) return *k;
#else
  for (const b64_kernel_entry& e : B64_KERNELS)
    if (const b64_kernel* k = e.find()) return *k;
#endif
  return *b64_scalar_kernel();
}

}  // namespace

const b64_kernel* b64_find_kernel(b64_kernel_kind kind) {
  for (const b64_kernel_entry& e : B64_KERNELS)
    if (e.kind == kind) return e.find();
  return nullptr;
}

const b64_kernel& b64_active_kernel() {
  static const b64_kernel& chosen = choose_kernel();
  return chosen;
}

std::size_t b64_encode_block(std::span<const std::uint8_t> in, std::uint8_t* out) {
  return b64_active_kernel().encode_block(in, out);
}

std::size_t b64_decode_block(b64_decoder& decoder, std::span<const std::uint8_t> text,
                             std::uint8_t* out) {
  return b64_active_kernel().decode_block(decoder, text, out);
}

std::size_t b64_decode_finish(b64_decoder& decoder, std::uint8_t* out) {
  if (decoder.count == 0) return 0;
  for (std::size_t i = decoder.count; i < 4; ++i) decoder.pending[i] = PAD;
  decoder.count = 0;
  const std::uint8_t* const group = decoder.pending;
  const b64_octets bytes = b64_join(b64_decode_symbol(group[0]), b64_decode_symbol(group[1]),
                                    b64_decode_symbol(group[2]), b64_decode_symbol(group[3]));
  for (int i = 0; i < 3; ++i) out[i] = bytes.bytes[i];
  return b64_group_length(group[2], group[3]);
}
