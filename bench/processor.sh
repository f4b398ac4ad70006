#!/usr/bin/env bash
# Prints the processor as the benchmarks' reports name it: its model name,
# family and model (one model name covers several generations: an AMD EPYC
# of Zen 3 is family 25, one of Zen 5 family 26), and the vector extensions
# that the tool's dispatch finds for its widest kernel (codec/cpu_x86.h's
# list for AVX-512; a build with B64_KERNEL pinned uses its own).
#
#   bench/processor.sh    # AMD EPYC, family 26 model 2, AVX-512 (avx512f avx512bw ...)
set -euo pipefail

field() { grep -m1 "^$1[[:space:]]*:" /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//' || true; }
name=$(field 'model name')
flags=" $(field flags) $(field Features) "
has() { for f; do [[ $flags == *" $f "* ]] || return 1; done; }
avx512=(avx512f avx512bw avx512vbmi avx512_vbmi2 avx2 bmi1 bmi2 popcnt)
if has "${avx512[@]}"; then
  used="AVX-512 (${avx512[*]})"
elif has avx2; then
  used="AVX2 (avx2)"
elif has asimd; then
  used="NEON (asimd)"
else
  used="no vector extension, the scalar kernel"
fi
if [[ -n $name ]]; then
  echo "$name, family $(field 'cpu family') model $(field model), $used"
else  # 64-bit Arm names its cores by implementer and part
  echo "CPU implementer $(field 'CPU implementer') part $(field 'CPU part'), $used"
fi
