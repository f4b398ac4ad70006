// The AVX-512 kernel for x86-64 processors with AVX-512 VBMI: not built yet.
#include "codec/kernel.h"

const b64_kernel* b64_avx512_kernel() { return nullptr; }
