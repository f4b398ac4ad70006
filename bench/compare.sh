#!/usr/bin/env bash
# Whole-process timing on a tmpfs, side by side in one run: b64 against the
# system's base64 and against a plain copy of the text (the floor any tool
# that reads and writes these files must pay). Every command runs once per
# round, in turn, round after round, each output removed before its run,
# so that a change of load on a shared machine meets every command alike.
# Prints medians and ratios to the copy.
#
#   bench/compare.sh [B64] [OTHER_B64]
# B64 defaults to build/release/b64; OTHER_B64, if given, is timed beside it
# (a build of another commit, or with a pinned kernel). SIZE_MIB (512),
# RUNS (10 rounds), PIN (a CPU list for taskset, e.g. 3 or 2-5; unpinned by
# default) and PEERS (1; 0 leaves out the system's base64) set the rest.
# BOUNDS=1 adds the two parts that a writer thread runs side by side: b64
# writing to /dev/null (its reading and converting alone), and dd writing
# as many bytes as b64 -e does from one buffer of zeros (the writes alone;
# on a tmpfs the size of each write barely matters).
#
# WHERE says where the files live: "shm" (/dev/shm, or DIR), "huge" (a
# private tmpfs mounted with huge=always, where writing a file costs far
# less than on an ordinary tmpfs, 2 MiB pages instead of 4 KiB ones, so that
# the tools' own work shows), or both, the default. The huge-page tmpfs
# needs root to mount; without, or when the mount fails, it says why and is
# skipped. HUGE=1 is WHERE=huge.
#
# LAYOUT decodes a text laid out as another producer writes it instead of
# b64's own, named as the one list of layouts (support/layouts.h) names
# them: 76lf or 64lf (columns, LF, as base64 -w writes them), 76crlf,
# 64crlf or 72crlf (the same with CR LF), oneline (base64 -w 0); the
# default, own, is b64 -e's text. The list's hostile text is for the
# kernels' benchmark only.
#
#   LAYOUT=76crlf SIZE_MIB=256 bench/compare.sh
set -euo pipefail

b64=$(realpath "${1:-build/release/b64}")
other=${2:+$(realpath "$2")}
size_mib=${SIZE_MIB:-512}
runs=${RUNS:-10}
layout=${LAYOUT:-own}
peers=${PEERS:-1}
bounds=${BOUNDS:-0}
where=${WHERE:-shm huge}
[[ ${HUGE:-0} == 1 ]] && where=huge
pin=()
[[ -n ${PIN:-} ]] && pin=(taskset -c "$PIN")
# The layouts' names, from the list itself.
mapfile -t layouts < <(sed -n '/true}/!s/^ *{"\([a-z0-9]*\)", [A-Z_0-9]*, ".*/\1/p' \
  "$(dirname "$0")/../support/layouts.h")
if [[ " ${layouts[*]} " != *" $layout "* ]]; then
  echo "compare.sh: LAYOUT is one of ${layouts[*]}, not $layout" >&2
  exit 1
fi
for tool in base64 python3; do
  command -v "$tool" >/dev/null || { echo "compare.sh: needs $tool" >&2; exit 1; }
done

cleanup=()
trap 'for c in "${cleanup[@]}"; do eval "$c"; done' EXIT

# The seconds of one run of a command (given as one shell word, run by eval);
# the command's status if it failed.
time_one() {
  local start=$EPOCHREALTIME
  eval "$1" || return
  local end=$EPOCHREALTIME
  echo $((${end/./} - ${start/./}))
}

# Medians of the rounds, and of each round's ratio to that round's copy:
# the commands of one round run back to back, so a change of load between
# rounds cancels out of the ratio, which is the figure to read (min and max
# of the rounds' ratios beside it), from lines "NAME|MICROSECONDS...".
summary='
import statistics, sys
rows = [line.rstrip("\n").split("|") for line in sys.stdin]
times = {name: [int(t) for t in ts.split()] for name, ts in rows}
floor = times["cat text"]
print("%-16s%10s%8s%14s" % ("command", "median s", "x cat", "rounds x cat"))
for name, ts in times.items():
    ratios = [t / f for t, f in zip(ts, floor)]
    print("%-16s%10.3f%8.2f%7.2f-%.2f" % (name, statistics.median(ts) / 1e6,
          statistics.median(ratios), min(ratios), max(ratios)))
if "other -e" in times:
    for d in ("-e", "-d"):
        ratios = [a / b for a, b in zip(times["b64 " + d], times["other " + d])]
        print("b64 / other %s: %.3f (rounds %.3f-%.3f)"
              % (d, statistics.median(ratios), min(ratios), max(ratios)))
'

# compare DIR LABEL: makes the files in DIR and times every command there.
compare() {
  local dir=$1 label=$2
  echo "== $label: ${size_mib} MiB of random data and its text in $dir, layout $layout"
  head -c "${size_mib}M" /dev/urandom >"$dir/data"
  case $layout in
    own) "$b64" -e "$dir/data" "$dir/text" ;;
    oneline) base64 -w 0 "$dir/data" >"$dir/text" ;;
    *crlf) base64 -w "${layout%crlf}" "$dir/data" | sed 's/$/\r/' >"$dir/text" ;;
    *lf) base64 -w "${layout%lf}" "$dir/data" >"$dir/text" ;;
  esac
  # The system's decoder takes CR only when told to ignore what is no symbol.
  local sys_decode="base64 -d"
  [[ $layout == *crlf ]] && sys_decode="base64 -d -i"
  local p=${pin[*]:+${pin[*]} }
  local names=("cat text" "b64 -e" "b64 -d")
  local outs=("$dir/copy" "$dir/out.text" "$dir/out.data")
  local cmds=("${p}cat $dir/text > $dir/copy" "$p$b64 -e $dir/data $dir/out.text"
    "$p$b64 -d $dir/text $dir/out.data")
  if [[ -n $other ]]; then
    names+=("other -e" "other -d")
    outs+=("$dir/other.text" "$dir/other.data")
    cmds+=("$p$other -e $dir/data $dir/other.text" "$p$other -d $dir/text $dir/other.data")
  fi
  if ((peers)); then
    names+=("base64 -w 72" "base64 -d")
    outs+=("$dir/sys.text" "$dir/sys.data")
    cmds+=("${p}base64 -w 72 $dir/data > $dir/sys.text" "$p$sys_decode $dir/text > $dir/sys.data")
  fi

  if ((bounds)); then
    local text_size  # of b64 -e's output, whatever the layout decoded
    "$b64" -e "$dir/data" "$dir/zeros"
    text_size=$(stat -c %s "$dir/zeros")
    names+=("b64 -e >null" "b64 -d >null" "dd writes")
    outs+=("$dir/none" "$dir/none" "$dir/zeros")
    cmds+=("$p$b64 -e $dir/data /dev/null" "$p$b64 -d $dir/text /dev/null"
      "${p}dd if=/dev/zero of=$dir/zeros bs=128K count=$text_size iflag=count_bytes status=none")
  fi

  local -A samples=()
  local r i
  for ((r = -1; r < runs; r++)); do  # round -1 warms up
    for i in "${!cmds[@]}"; do
      rm -f "${outs[$i]}"
      local t
      t=$(time_one "${cmds[$i]}") || {
        echo "compare.sh: ${names[$i]} failed (status $?): ${cmds[$i]}" >&2
        exit 1
      }
      ((r < 0)) || samples[$i]+="$t "
    done
  done

  # The outputs must be right before their times mean anything.
  cmp -s "$dir/out.data" "$dir/data" || { echo "compare.sh: b64 -d output differs" >&2; exit 1; }
  base64 -d "$dir/out.text" | cmp -s - "$dir/data" || { echo "compare.sh: b64 -e output wrong" >&2; exit 1; }
  if [[ -n $other ]]; then
    cmp -s "$dir/other.data" "$dir/data" || { echo "compare.sh: other -d output differs" >&2; exit 1; }
    cmp -s "$dir/other.text" "$dir/out.text" || { echo "compare.sh: other -e output differs" >&2; exit 1; }
  fi
  rm -f "${outs[@]}"

  for i in "${!cmds[@]}"; do echo "${names[$i]}|${samples[$i]}"; done | python3 -c "$summary"
  rm -f "$dir/data" "$dir/text"
}

echo "$runs rounds, ${pin[*]:-unpinned}, on $("$(dirname "$0")/processor.sh")"
for place in $where; do
  case $place in
    shm)
      dir=$(mktemp -d "${DIR:-/dev/shm}/b64-bench-XXXXXX")
      cleanup+=("rm -rf '$dir'")
      compare "$dir" "ordinary tmpfs"
      ;;
    huge)
      if ((EUID != 0)); then
        echo "== huge-page tmpfs skipped: mounting one needs root"
        continue
      fi
      mnt=$(mktemp -d "${TMPDIR:-/tmp}/b64-huge-XXXXXX")
      # Room for the data, the text and every tool's output of either.
      if ! mount -t tmpfs -o "size=$((size_mib * 16))m,huge=always,mode=0700" b64-huge "$mnt"; then
        rmdir "$mnt"
        echo "== huge-page tmpfs skipped: cannot mount a tmpfs with huge=always on $mnt"
        continue
      fi
      cleanup+=("umount '$mnt'; rmdir '$mnt'")
      compare "$mnt" "tmpfs with huge=always"
      ;;
    *)
      echo "compare.sh: WHERE holds shm and huge, not $place" >&2
      exit 1
      ;;
  esac
done
