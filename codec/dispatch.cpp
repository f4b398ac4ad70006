// The one place that chooses how blocks are converted: the widest kernel
// that the processor runs, or the one the build pinned, chosen on first use
// and kept for the process.
#include "codec/block.h"
#include "codec/kernel.h"

namespace {

constexpr b64_kernel SCALAR_KERNEL = {b64_kernel_name(b64_kernel_kind::scalar), scalar_encode_block,
                                      scalar_decode_block};

const b64_kernel& choose_kernel() {
#ifdef B64_PINNED_KERNEL
  // A pinned build runs its one kernel end to end; where the processor lacks
  // it the scalar loops stand in, and the dispatch test reports the mismatch.
  if (const b64_kernel* k = b64_find_kernel(b64_kernel_kind::B64_PINNED_KERNEL)) return *k;
#else
  for (const b64_kernel_entry& e : B64_KERNELS)
    if (const b64_kernel* k = e.find()) return *k;
#endif
  return SCALAR_KERNEL;
}

}  // namespace

const b64_kernel* b64_scalar_kernel() { return &SCALAR_KERNEL; }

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
