#!/usr/bin/env bash
# Whole-process timing on a tmpfs, side by side in one run: b64 against the
# system's base64 and against a plain copy of the text (the floor any tool
# that reads and writes these files must pay). Prints medians and ratios.
#
#   bench/compare.sh [B64] [OTHER_B64]
#   HUGE=1 bench/compare.sh [B64] [OTHER_B64]
# B64 defaults to build/release/b64; OTHER_B64, if given, is timed beside it
# (for instance a scalar build). SIZE_MIB (512), RUNS (10), DIR set the rest.
#
# LAYOUT decodes a text laid out as another producer writes it instead of
# b64's own: 76 or 64 (columns, LF, as base64 -w writes them), 76crlf,
# 64crlf or 72crlf (the same with CR LF), oneline (base64 -w 0); the
# default, own, is b64 -e's text.
#
#   LAYOUT=76crlf SIZE_MIB=256 bench/compare.sh
#
# HUGE=1 runs the same on a private tmpfs mounted with huge=always, where
# writing a file costs far less than on an ordinary tmpfs (2 MiB pages, not
# 4 KiB ones), so that the tools' own work shows. It needs root to mount;
# without, or when the mount fails, it says so and does nothing.
set -euo pipefail

b64=$(realpath "${1:-build/release/b64}")
other=${2:+$(realpath "$2")}
size_mib=${SIZE_MIB:-512}
runs=${RUNS:-10}
dir=${DIR:-/dev/shm/b64-bench}
layout=${LAYOUT:-own}
case $layout in
  own | 76 | 64 | 76crlf | 64crlf | 72crlf | oneline) ;;
  *)
    echo "compare.sh: LAYOUT is own, 76, 64, 76crlf, 64crlf, 72crlf or oneline, not $layout" >&2
    exit 1
    ;;
esac

for tool in hyperfine base64 python3; do
  command -v "$tool" >/dev/null || { echo "compare.sh: needs $tool" >&2; exit 1; }
done
if [[ ${HUGE:-0} == 1 ]]; then
  if ((EUID != 0)); then
    echo "compare.sh: HUGE=1 mounts a tmpfs and needs root; skipped"
    exit 0
  fi
  mnt=$(mktemp -d "${TMPDIR:-/tmp}/b64-huge-XXXXXX")
  # Room for the data, the text and every tool's output of either.
  if ! mount -t tmpfs -o "size=$((size_mib * 12))m,huge=always,mode=0700" b64-huge "$mnt"; then
    rmdir "$mnt"
    echo "compare.sh: cannot mount a tmpfs with huge=always on $mnt; skipped"
    exit 0
  fi
  trap 'umount "$mnt"; rmdir "$mnt"' EXIT
  dir=$mnt/bench
  mkdir "$dir"
else
  mkdir -p "$dir"
  trap 'rm -rf "$dir"' EXIT
fi

echo "making ${size_mib} MiB of random data and its text in $dir, layout $layout"
head -c "${size_mib}M" /dev/urandom >"$dir/data"
case $layout in
  own) "$b64" -e "$dir/data" "$dir/text" ;;
  oneline) base64 -w 0 "$dir/data" >"$dir/text" ;;
  *crlf) base64 -w "${layout%crlf}" "$dir/data" | sed 's/$/\r/' >"$dir/text" ;;
  *) base64 -w "$layout" "$dir/data" >"$dir/text" ;;
esac
# The system's decoder takes CR only when told to ignore what is no symbol.
sys_decode="base64 -d"
[[ $layout == *crlf ]] && sys_decode="base64 -d -i"
if [[ ${HUGE:-0} == 1 ]]; then
  grep -E '^ShmemHugePages' /proc/meminfo | sed 's/^/huge pages in use by tmpfs: /'
fi

cmds=(
  "cat $dir/text > $dir/copy"
  "$b64 -e $dir/data $dir/out.text"
  "base64 -w 72 $dir/data > $dir/sys.text"
  "$b64 -d $dir/text $dir/out.data"
  "$sys_decode $dir/text > $dir/sys.data"
)
names=("cat text" "b64 -e" "base64 -w 72" "b64 -d" "base64 -d")
if [[ -n $other ]]; then
  cmds+=("$other -e $dir/data $dir/other.text" "$other -d $dir/text $dir/other.data")
  names+=("other -e" "other -d")
fi

args=()
for i in "${!cmds[@]}"; do args+=(-n "${names[$i]}" "${cmds[$i]}"); done
hyperfine --warmup 2 --runs "$runs" --export-json "$dir/times.json" "${args[@]}" >/dev/null

# The outputs must be right before their times mean anything.
cmp -s "$dir/out.data" "$dir/data" || { echo "compare.sh: b64 -d output differs" >&2; exit 1; }
base64 -d "$dir/out.text" | cmp -s - "$dir/data" || { echo "compare.sh: b64 -e output wrong" >&2; exit 1; }

python3 - "$dir/times.json" <<'PY'
import json, sys
res = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
floor = res["cat text"]
print(f"{'command':<14}{'median s':>10}{'x cat':>8}")
for name, t in res.items():
    print(f"{name:<14}{t:>10.3f}{t / floor:>8.2f}")
print()
print(f"encode: base64 -w 72 / b64 -e = {res['base64 -w 72'] / res['b64 -e']:.2f}")
print(f"decode: base64 -d / b64 -d    = {res['base64 -d'] / res['b64 -d']:.2f}")
if "other -e" in res:
    print(f"encode: other / b64           = {res['other -e'] / res['b64 -e']:.2f}")
    print(f"decode: other / b64           = {res['other -d'] / res['b64 -d']:.2f}")
PY
