// What the x86-64 processor offers, for the kernels' finders. Where the C
// library has already probed the processor at start-up (glibc's
// <sys/platform/x86.h>), its answer is taken: in a virtual machine every
// cpuid traps to the hypervisor, so probing again shows in the start-up of a
// run on a small file. Elsewhere the compiler's own probe answers.
#pragma once

#if defined(__x86_64__)

// Every instruction set the AVX-512 kernel's functions are compiled for, as
// X(glibc's name, the compiler's name): the one list that the probe below,
// the kernel's target attribute and the dispatch test all take. Each is
// there for instructions the kernel uses: F for the 512-bit vectors and
// their masks, BW for byte lanes (compares to masks, masked byte loads and
// stores), VBMI for the byte permutes and the multishift, VBMI2 for the
// compress that squeezes line breaks out (VPCOMPRESSB), BMI1, BMI2 and
// POPCNT for the counts and shifts of lane masks, AVX2 for the AVX2
// kernel's step that it hands lines shorter than its windows. It uses no 128- or
// 256-bit EVEX forms, so it asks for no VL.
// clang-format off
#define B64_AVX512_KERNEL_FEATURES(X) \
  X(AVX2, "avx2")                     \
  X(AVX512F, "avx512f")               \
  X(AVX512BW, "avx512bw")             \
  X(AVX512_VBMI, "avx512vbmi")        \
  X(AVX512_VBMI2, "avx512vbmi2")      \
  X(BMI1, "bmi")                      \
  X(BMI2, "bmi2")                     \
  X(POPCNT, "popcnt")
// clang-format on

// The list as a target attribute's string. PREFETCHW (prfchw) is added
// without a test of its own: every processor with AVX-512 VBMI has it.
#define B64_TARGET_ITEM(glibc_name, compiler_name) compiler_name ","
#define B64_AVX512_KERNEL_TARGET B64_AVX512_KERNEL_FEATURES(B64_TARGET_ITEM) "prfchw"

// The header spells C's boolean type, which g++ takes in C++ and clang++
// does not.
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#define B64_CPU_HAS(glibc_name, compiler_name) CPU_FEATURE_ACTIVE(glibc_name)
#else
#define B64_CPU_HAS(glibc_name, compiler_name) \
  (__builtin_cpu_init(), __builtin_cpu_supports(compiler_name))
#endif
#define B64_AND_CPU_HAS(glibc_name, compiler_name) &&B64_CPU_HAS(glibc_name, compiler_name)

inline bool b64_cpu_runs_avx2() { return B64_CPU_HAS(AVX2, "avx2"); }

// Whether the processor reports every instruction set of the AVX-512
// kernel.
inline bool b64_cpu_runs_avx512_kernel() {
  return true B64_AVX512_KERNEL_FEATURES(B64_AND_CPU_HAS);
}

#undef B64_AND_CPU_HAS
#undef B64_CPU_HAS

#endif
