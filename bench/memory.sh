#!/usr/bin/env bash
# Peak resident memory of the tool (GNU time's maximum resident set size)
# for a 1 MiB, a 16 MiB and a 512 MiB conversion, both directions. The tool
# streams through fixed buffers (a block read in, its output and the output
# gathering, a few MiB), so every file larger than those needs the same
# memory: the script fails if the 16 MiB and the 512 MiB runs differ by
# more than the margin. The 1 MiB run, smaller than the buffers, is shown
# for comparison.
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
    /usr/bin/time -f '%M' -o "$work/rss" "$tool" "$@" >/dev/null ||
      { echo "memory.sh: $tool $* failed" >&2; return 1; }
    local kib=$(<"$work/rss")
    [[ -z $best ]] || ((kib < best)) && best=$kib
  done
  echo "$best"
}

sizes=(1 16 512)
for mib in "${sizes[@]}"; do head -c $((mib << 20)) /dev/urandom >"$work/$mib"; done

status=0
printf '%-8s %12s %12s %13s %8s\n' mode "1 MiB (KiB)" "16 MiB (KiB)" "512 MiB (KiB)" diff
for mode in -e -d; do
  peaks=()
  for mib in "${sizes[@]}"; do
    if [[ $mode == -e ]]; then
      peak=$(peak_kib -e "$work/$mib" "$work/$mib.txt") || exit 1
    else
      peak=$(peak_kib -d "$work/$mib.txt" "$work/$mib.out") || exit 1
      cmp -s "$work/$mib" "$work/$mib.out" || { echo "decoding $mib MiB did not give the input back" >&2; status=1; }
    fi
    peaks+=("$peak")
  done
  diff=$((peaks[2] - peaks[1]))
  printf '%-8s %12d %12d %13d %8d\n' "$mode" "${peaks[@]}" "$diff"
  if ((diff > margin_kib || -diff > margin_kib)); then
    echo "peak memory for $mode differs by ${diff#-} KiB between 16 and 512 MiB (margin $margin_kib KiB)" >&2
    status=1
  fi
done
exit $status
