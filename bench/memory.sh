#!/usr/bin/env bash
# Peak resident memory of the tool (GNU time's maximum resident set size)
# for a 1 MiB and a 512 MiB conversion, both directions. The tool streams
# through fixed buffers, so the two sizes must need the same memory: the
# script fails if they differ by more than the margin.
#
#   bench/memory.sh [B64_BINARY]     (default build/release/b64)
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$(realpath "${1:-build/release/b64}")
margin_kib=${B64_RSS_MARGIN_KIB:-256}
[[ -x $tool ]] || { echo "no tool at $tool (cmake --workflow --preset release)" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "needs GNU time (package time)" >&2; exit 2; }

work=$(mktemp -d /dev/shm/b64-memory-XXXXXX)
trap 'rm -rf "$work"' EXIT

# Peak RSS in KiB of the tool, the least of three runs: which shared-library
# pages a run happens to touch varies by some tens of KiB.
peak_kib() {
  local best=
  for _ in 1 2 3; do
    /usr/bin/time -f '%M' -o "$work/rss" "$tool" "$@" >/dev/null
    local kib=$(<"$work/rss")
    [[ -z $best ]] || ((kib < best)) && best=$kib
  done
  echo "$best"
}

head -c $((1 << 20)) /dev/urandom >"$work/small"
head -c $((512 << 20)) /dev/urandom >"$work/large"

status=0
printf '%-8s %12s %12s %8s\n' mode "1 MiB (KiB)" "512 MiB (KiB)" diff
for mode in -e -d; do
  if [[ $mode == -e ]]; then
    small=$(peak_kib -e "$work/small" "$work/small.txt")
    large=$(peak_kib -e "$work/large" "$work/large.txt")
  else
    small=$(peak_kib -d "$work/small.txt" "$work/small.out")
    large=$(peak_kib -d "$work/large.txt" "$work/large.out")
    cmp -s "$work/small" "$work/small.out" && cmp -s "$work/large" "$work/large.out" ||
      { echo "decoding did not give the input back" >&2; status=1; }
  fi
  diff=$((large - small))
  printf '%-8s %12d %12d %8d\n' "$mode" "$small" "$large" "$diff"
  if ((diff > margin_kib || -diff > margin_kib)); then
    echo "peak memory for $mode differs by ${diff#-} KiB (margin $margin_kib KiB)" >&2
    status=1
  fi
done
exit $status
