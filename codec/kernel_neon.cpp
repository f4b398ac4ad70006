// The NEON kernel for aarch64, where NEON is always present.
#include "codec/kernel.h"

const b64_kernel* b64_neon_kernel() { return nullptr; }
