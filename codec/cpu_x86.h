// What the x86-64 processor offers, for the kernels' finders. Where the C
// library has already probed the processor at start-up (glibc's
// <sys/platform/x86.h>), its answer is taken: probing again with cpuid
// costs microseconds in a virtual machine, a real share of a run on a small
// file. Elsewhere the compiler's own probe answers.
#pragma once

#if defined(__x86_64__)

// The header spells C's boolean type, which g++ takes in C++ and clang++
// does not.
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#define B64_CPU_HAS(glibc_name, compiler_name) CPU_FEATURE_ACTIVE(glibc_name)
#else
#define B64_CPU_HAS(glibc_name, compiler_name) \
  (__builtin_cpu_init(), __builtin_cpu_supports(compiler_name))
#endif

inline bool b64_cpu_runs_avx2() { return B64_CPU_HAS(AVX2, "avx2"); }

// Everything the AVX-512 kernel's functions are compiled for.
inline bool b64_cpu_runs_avx512_vbmi() {
  return B64_CPU_HAS(AVX512F, "avx512f") && B64_CPU_HAS(AVX512BW, "avx512bw") &&
         B64_CPU_HAS(AVX512VL, "avx512vl") && B64_CPU_HAS(AVX512_VBMI, "avx512vbmi") &&
         B64_CPU_HAS(AVX512_VBMI2, "avx512vbmi2") && B64_CPU_HAS(BMI1, "bmi") &&
         B64_CPU_HAS(BMI2, "bmi2") && B64_CPU_HAS(POPCNT, "popcnt");
}

#undef B64_CPU_HAS

#endif
