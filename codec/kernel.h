// The block kernels: the scalar loops and the vector versions of them, each
// a pair of block converters with the contracts of b64_encode_block and
// b64_decode_block. The dispatch point picks one of them once per process;
// tests and benchmarks reach every one directly.
#pragma once

#include "codec/base64.h"

struct b64_kernel {
  const char* name;
  std::size_t (*encode_block)(std::span<const std::uint8_t> in, std::uint8_t* out);
  std::size_t (*decode_block)(b64_decoder& decoder, std::span<const std::uint8_t> text,
                              std::uint8_t* out);
};

enum class b64_kernel_kind { scalar, avx2, neon };

// The kernel of that kind, or null when this build or this processor cannot
// run it. The scalar kernel is always there.
const b64_kernel* b64_find_kernel(b64_kernel_kind kind);

// The kernel that b64_encode_block and b64_decode_block use.
const b64_kernel& b64_active_kernel();

// Defined by the instruction-set files; null where the build has no such
// kernel or the processor lacks the instructions.
const b64_kernel* b64_avx2_kernel();
const b64_kernel* b64_neon_kernel();
