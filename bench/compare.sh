#!/usr/bin/env bash
# Whole-process timing on the file systems users write to, side by side in
# one run: b64 against the system's base64 and against a plain copy of the
# text (the floor any tool that reads and writes these files must pay). Every command runs once per
# round, in turn, round after round, each output removed before its run,
# so that a change of load on a shared machine meets every command alike.
# Prints medians and ratios to the copy.
#
#   bench/compare.sh [B64] [OTHER_B64]
# B64 defaults to build/release/b64; OTHER_B64, if given, is timed beside it
# (a build of another commit, or with a pinned kernel). SIZE_MIB (512),
# RUNS (10 rounds), PIN (a CPU list for taskset, e.g. 3 or 2-5; unpinned by
# default) and PEERS (1; 0 leaves out the system's base64) set the rest.
# BOUNDS=1 adds the two halves of a run taken alone: b64 writing to
# /dev/null (its reading and converting alone), and dd writing as many
# bytes as b64 -e does from one buffer of zeros (the writes alone): in
# pieces of 128 KiB on 128 KiB offsets, as b64 cuts its writes, and in
# pieces of one block's text on offsets that line up with nothing, as b64
# wrote before it cut them so. A run's bound is the slower of its halves.
# Beside them, each direction's two halves run at once as two processes
# (the decoded size written for -d): the cost of running them side by
# side, which the writer thread pays too.
#
# WHERE says where the files live, one or more of: "ext4" and "xfs" (each a
# fresh loop image made on /dev/shm: the file systems most outputs are
# written to), "btrfs" (the same), "shm" (/dev/shm, or DIR: an ordinary
# tmpfs) and "huge" (a private tmpfs mounted with huge=always, 2 MiB pages
# instead of 4 KiB ones). The default is "ext4 xfs shm". All but shm need
# root, to mount; without, or when a mount fails, the place is skipped with
# the reason. HUGE=1 is WHERE=huge. On xfs and btrfs `cat` clones the file
# instead of copying it, so the copy there is dd's read and write.
#
# INPUT_PIECE (128K) is the size of the pieces the data and the text are
# written in before the timing, which sets the folios their reads meet on
# ext4 and xfs: 4K writes them as a tool with a 4 KiB buffer would.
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
where=${WHERE:-ext4 xfs shm}
input_piece=${INPUT_PIECE:-128K}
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
trap 'exit 130' INT TERM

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
floor = times["copy text"]
print("%-16s%10s%8s%15s" % ("command", "median s", "x copy", "rounds x copy"))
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

# compare DIR LABEL COPY: makes the files in DIR and times every command
# there, with COPY (a command that copies FROM to TO) as the floor.
compare() {
  local dir=$1 label=$2 copy=$3
  echo "== $label: ${size_mib} MiB of random data and its text in $dir, layout $layout, both written in $input_piece pieces"
  round_trip_note before
  # Both inputs are written in pieces of $input_piece: how a file was
  # written decides the folios of its cache, which decide what reading it
  # costs (a file written in 4 KiB pieces took twice as long to read as one
  # written in 128 KiB pieces, on ext4 and xfs alike).
  local put="dd bs=$input_piece iflag=fullblock status=none of"
  head -c "${size_mib}M" /dev/urandom | $put="$dir/data"
  case $layout in
    own) "$b64" -e "$dir/data" /dev/stdout | $put="$dir/text" ;;
    oneline) base64 -w 0 "$dir/data" | $put="$dir/text" ;;
    *crlf) base64 -w "${layout%crlf}" "$dir/data" | sed 's/$/\r/' | $put="$dir/text" ;;
    *lf) base64 -w "${layout%lf}" "$dir/data" | $put="$dir/text" ;;
  esac
  # The system's decoder takes CR only when told to ignore what is no symbol.
  local sys_decode="base64 -d"
  [[ $layout == *crlf ]] && sys_decode="base64 -d -i"
  local p=${pin[*]:+${pin[*]} }
  local names=("copy text" "b64 -e" "b64 -d")
  local outs=("$dir/copy" "$dir/out.text" "$dir/out.data")
  copy=${copy//FROM/$dir/text}
  local cmds=("$p${copy//TO/$dir/copy}" "$p$b64 -e $dir/data $dir/out.text"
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
    local block_text  # the text of one of b64's blocks of input
    block_text=$(head -c 110592 /dev/zero | "$b64" -e /dev/stdin /dev/stdout | wc -c)
    names+=("b64 -e >null" "b64 -d >null" "dd 128K" "dd $block_text")
    outs+=("$dir/none" "$dir/none" "$dir/zeros" "$dir/zeros")
    local dd="${p}dd if=/dev/zero of=$dir/zeros status=none iflag=count_bytes bs=128K"
    cmds+=("$p$b64 -e $dir/data /dev/null" "$p$b64 -d $dir/text /dev/null"
      "$dd count=$text_size" "${dd% bs=*} bs=$block_text count=$text_size")
    # Both halves at once, as two processes on the same processors: what
    # running them side by side costs, with no hand-over between them.
    names+=("-e halves both" "-d halves both")
    outs+=("$dir/zeros" "$dir/zeros")
    cmds+=("$p$b64 -e $dir/data /dev/null & $dd count=$text_size; wait"
      "$p$b64 -d $dir/text /dev/null & $dd count=$((size_mib << 20)); wait")
  fi

  local -A samples=()
  local r i
  for ((r = -1; r < runs; r++)); do  # round -1 warms up
    for i in "${!cmds[@]}"; do
      rm -f "${outs[$i]}"
      # Each command starts with nothing of the others' left to write back:
      # a round writes gigabytes, and the kernel's flushing of them, or its
      # throttling of whoever writes past its dirty limit, would land on
      # whichever command runs then.
      sync -f "$dir"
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
  round_trip_note after
  rm -f "$dir/data" "$dir/text"
}

echo "$runs rounds, ${pin[*]:-unpinned}, on $("$(dirname "$0")/processor.sh"), Linux $(uname -r)"

# The round trip of a cache line between the first two processors of PIN,
# where the writer thread and the converting thread run: on a virtual
# machine whose host moves its processors between dies it can change
# fourfold, and the runs on two processors with it (bench/round_trip.cpp,
# built by the bench preset; ROUND_TRIP names another build of it).
round_trip=${ROUND_TRIP:-$(dirname "$0")/../build/bench/bench/round_trip}
first_two=()
if [[ -n ${PIN:-} ]]; then
  for part in ${PIN//,/ }; do
    if [[ $part == *-* ]]; then
      for ((c = ${part%-*}; c <= ${part#*-}; c++)); do first_two+=("$c"); done
    else
      first_two+=("$part")
    fi
  done
fi
first_two=("${first_two[@]:0:2}")
round_trip_note() {
  ((${#first_two[@]} == 2)) || return 0
  if [[ -x $round_trip ]]; then
    echo "-- a cache line's round trip between processors ${first_two[0]} and ${first_two[1]} $1: $("$round_trip" "${first_two[@]}") ns"
  else
    echo "-- (build the bench preset to see the round trip between processors ${first_two[*]})"
  fi
}

# mounted_image FS: a fresh loop image of file system FS on /dev/shm, with
# room for the data, the text and every tool's output of either, mounted on
# a folder of its own, whose path it prints; nothing, with the reason on
# standard error, where that cannot be done.
mounted_image() {
  local fs=$1 img mnt
  if ((EUID != 0)); then
    echo "mounting a loop image needs root" >&2
    return 1
  fi
  command -v "mkfs.$fs" >/dev/null || {
    echo "no mkfs.$fs (Debian's ${fs}progs, e2fsprogs for ext4)" >&2
    return 1
  }
  img=$(mktemp "/dev/shm/b64-$fs-XXXXXX.img")
  mnt=$(mktemp -d "${TMPDIR:-/tmp}/b64-$fs-XXXXXX")
  truncate -s "$((size_mib * 16))M" "$img"
  # ext4 made lazily zeroes its tables in the background for a while after
  # it is mounted, beside the commands being timed.
  local opts=(-q -f)
  [[ $fs == ext4 ]] && opts=(-q -F -E lazy_itable_init=0,lazy_journal_init=0)
  if ! "mkfs.$fs" "${opts[@]}" "$img" >/dev/null 2>&1; then
    rm -f "$img"
    rmdir "$mnt"
    echo "mkfs.$fs failed on $img" >&2
    return 1
  fi
  if ! mount -o loop "$img" "$mnt"; then
    rm -f "$img"
    rmdir "$mnt"
    echo "cannot mount $img (no loop device?)" >&2
    return 1
  fi
  echo "$mnt $img"
}

for place in $where; do
  case $place in
    shm)
      dir=$(mktemp -d "${DIR:-/dev/shm}/b64-bench-XXXXXX")
      cleanup+=("rm -rf '$dir'")
      compare "$dir" "ordinary tmpfs" "cat FROM > TO"
      ;;
    ext4 | xfs | btrfs)
      if ! made=$(mounted_image "$place" 2>&1); then
        echo "== $place skipped: $made"
        continue
      fi
      read -r mnt img <<<"$made"
      cleanup+=("umount '$mnt'; rmdir '$mnt'; rm -f '$img'")
      copy="cat FROM > TO"
      [[ $place != ext4 ]] && copy="dd if=FROM of=TO bs=128K status=none"
      compare "$mnt" "$place (a fresh loop image on /dev/shm)" "$copy"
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
      compare "$mnt" "tmpfs with huge=always" "cat FROM > TO"
      ;;
    *)
      echo "compare.sh: WHERE holds ext4, xfs, btrfs, shm and huge, not $place" >&2
      exit 1
      ;;
  esac
done
