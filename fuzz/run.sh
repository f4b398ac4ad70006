#!/usr/bin/env bash
# Bounded fuzz runs: each target for SECONDS (default 60) with a fixed seed,
# starting from the seed corpus in fuzz/corpus/NAME. A crash, a sanitizer
# report or a mismatch ends the run with a failure and leaves the input that
# caused it in the build directory's fuzz-artifacts/.
#
#   fuzz/run.sh BUILD_DIR [SECONDS] [SEED]
set -euo pipefail
build=$(realpath "${1:?build directory of the fuzz preset}")
seconds=${2:-60}
seed=${3:-1}
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$build/fuzz-artifacts"
for name in encode decode; do
  target="$build/fuzz/fuzz_$name"
  # New inputs go to a fresh scratch corpus, so that every bounded run starts
  # from the same seeds; the seeds in the tree stay as they are.
  work="$build/fuzz-corpus/$name"
  rm -rf "$work"
  mkdir -p "$work"
  echo "fuzz_$name: ${seconds}s, seed $seed"
  "$target" -seed="$seed" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$name-" \
    "$work" "$here/corpus/$name" 2>"$build/fuzz-$name.log" || {
    tail -n 40 "$build/fuzz-$name.log"
    echo "fuzz_$name failed; the input is in $build/fuzz-artifacts/" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$build/fuzz-$name.log" || true
done
