// The one place that chooses how blocks are converted: the fastest kernel
// that the processor runs, chosen on first use and kept for the process.
#include "codec/block.h"
#include "codec/kernel.h"

namespace {

constexpr b64_kernel SCALAR_KERNEL = {"scalar", scalar_encode_block, scalar_decode_block};

const b64_kernel& choose_kernel() {
  if (const b64_kernel* k = b64_avx2_kernel()) return *k;
  if (const b64_kernel* k = b64_neon_kernel()) return *k;
  return SCALAR_KERNEL;
}

}  // namespace

const b64_kernel* b64_find_kernel(b64_kernel_kind kind) {
  switch (kind) {
    case b64_kernel_kind::scalar:
      return &SCALAR_KERNEL;
    case b64_kernel_kind::avx2:
      return b64_avx2_kernel();
    case b64_kernel_kind::neon:
      return b64_neon_kernel();
  }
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
