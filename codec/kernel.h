// The block kernels: the scalar loops and the vector versions of them, each
// a pair of block converters with the contracts of b64_encode_block and
// b64_decode_block. The dispatch point picks one of them once per process;
// tests, fuzz targets and benchmarks reach every one directly through the
// one list below.
#pragma once

#include <string_view>

#include "codec/base64.h"

struct b64_kernel {
  const char* name;
  std::size_t (*encode_block)(std::span<const std::uint8_t> in, std::uint8_t* out);
  std::size_t (*decode_block)(b64_decoder& decoder, std::span<const std::uint8_t> text,
                              std::uint8_t* out);
};

enum class b64_kernel_kind { scalar, avx2, avx512, neon };

// Defined by each kernel's file, kernel_NAME.cpp: the kernel, or null where
// this build has no such kernel or the processor lacks the instructions.
// The scalar kernel is always there.
const b64_kernel* b64_scalar_kernel();
const b64_kernel* b64_avx2_kernel();
const b64_kernel* b64_avx512_kernel();
const b64_kernel* b64_neon_kernel();

struct b64_kernel_entry {
  b64_kernel_kind kind;
  const char* name;
  const b64_kernel* (*find)();
};

// Every kernel, widest first: dispatch takes the first that this build and
// processor run, and tests, fuzz targets and benchmarks iterate them all. A
// new kernel is one entry here, a kind above and its file kernel_NAME.cpp.
inline constexpr b64_kernel_entry B64_KERNELS[] = {
    {b64_kernel_kind::avx512, "avx512", b64_avx512_kernel},
    {b64_kernel_kind::avx2, "avx2", b64_avx2_kernel},
    {b64_kernel_kind::neon, "neon", b64_neon_kernel},
    {b64_kernel_kind::scalar, "scalar", b64_scalar_kernel},
};

constexpr const char* b64_kernel_name(b64_kernel_kind kind) {
  for (const b64_kernel_entry& e : B64_KERNELS)
    if (e.kind == kind) return e.name;
  return "unlisted";
}

// Each kind once, each name once: names become test and benchmark names.
constexpr bool b64_kernel_list_is_sound() {
  for (const b64_kernel_entry& a : B64_KERNELS) {
    int kinds = 0, names = 0;
    for (const b64_kernel_entry& b : B64_KERNELS) {
      kinds += a.kind == b.kind;
      names += std::string_view(a.name) == b.name;
    }
    if (kinds != 1 || names != 1) return false;
  }
  return B64_KERNELS[sizeof B64_KERNELS / sizeof B64_KERNELS[0] - 1].kind ==
         b64_kernel_kind::scalar;  // the one that always runs comes last
}
static_assert(b64_kernel_list_is_sound());

// The widest steps that any kernel above takes over runs of whole lines of
// the tool's layout, in lines: the kernel tests put every departure from
// the layout into every lane of such a step without naming the kernel that
// takes it. A kernel with steps this wide asserts that they are no wider.
inline constexpr std::size_t B64_WIDEST_DECODE_STEP_LINES = 8;
inline constexpr std::size_t B64_WIDEST_ENCODE_STEP_LINES = 64;

// The kernel of that kind, or null when this build or processor cannot run
// it.
const b64_kernel* b64_find_kernel(b64_kernel_kind kind);

// The kernel that b64_encode_block and b64_decode_block use: the first of
// B64_KERNELS that runs here, or the one the build pinned (B64_KERNEL).
const b64_kernel& b64_active_kernel();
