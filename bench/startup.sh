#!/usr/bin/env bash
# Start-up cost: scripts call the tool in loops on small files. Times loops
# of CALLS calls (default 1000) on a 1000-byte file on /dev/shm, side by
# side and alternating, round after round, and prints the median of each
# loop and the ratios per direction:
#   b64 -e in text    against  base64 -w 72 in > text
#   b64 -d text out   against  base64 -d text > out
# and both against a no-op static-pie C program built here, started with the
# same arguments: the floor of a process start from the same shell.
#
#   bench/startup.sh [B64 [OTHER_B64]]
# B64 defaults to build/release/b64; OTHER_B64, if given, is timed beside it.
# CALLS (1000), ROUNDS (9), DIR (the folder under which a private one is
# made, /dev/shm) and CC change the rest; NOOP names a no-op program to use
# instead of building one. A call that fails ends the script with a failure
# and no figures.
set -euo pipefail

b64=$(realpath "${1:-build/release/b64}")
other=${2:+$(realpath "$2")}
calls=${CALLS:-1000}
rounds=${ROUNDS:-9}
cc=${CC:-cc}

command -v base64 >/dev/null || { echo "startup.sh: needs base64" >&2; exit 1; }
dir=$(mktemp -d "${DIR:-/dev/shm}/b64-startup-XXXXXX")
trap 'rm -rf "$dir"' EXIT

if [[ -n ${NOOP:-} ]]; then
  cp "$NOOP" "$dir/noop"
else
  command -v "$cc" >/dev/null || { echo "startup.sh: needs $cc to build the no-op" >&2; exit 1; }
  printf 'int main(void) { return 0; }\n' >"$dir/noop.c"
  "$cc" -O2 -static-pie -o "$dir/noop" "$dir/noop.c"
fi

head -c 1000 /dev/urandom >"$dir/in"
"$b64" -e "$dir/in" "$dir/text"
"$b64" -d "$dir/text" "$dir/back"
cmp -s "$dir/in" "$dir/back" || { echo "startup.sh: b64 does not round-trip" >&2; exit 1; }
base64 -d "$dir/text" | cmp -s - "$dir/in" || { echo "startup.sh: b64 -e text wrong" >&2; exit 1; }

# One loop script per command, each run by a fresh bash: the same shell
# start and the same fork and exec per call for every command. The first
# call that fails ends its loop with its status.
names=(noop "b64 -e" "base64 -w 72" "b64 -d" "base64 -d")
bodies=(
  "$dir/noop $dir/in $dir/out"
  "$b64 -e $dir/in $dir/out"
  "base64 -w 72 $dir/in > $dir/out"
  "$b64 -d $dir/text $dir/out"
  "base64 -d $dir/text > $dir/out"
)
if [[ -n $other ]]; then
  names+=("other -e" "other -d")
  bodies+=("$other -e $dir/in $dir/out" "$other -d $dir/text $dir/out")
fi
for i in "${!bodies[@]}"; do
  printf 'for ((i = 0; i < %d; i++)); do %s || exit; done\n' "$calls" "${bodies[$i]}" >"$dir/loop$i.sh"
done

# Microseconds of one loop; a loop that failed ends the script.
time_loop() {
  local start=$EPOCHREALTIME status=0
  bash "$dir/loop$1.sh" || status=$?
  local end=$EPOCHREALTIME
  if ((status != 0)); then
    echo "startup.sh: a call of ${names[$1]} failed (status $status): ${bodies[$1]}" >&2
    exit 1
  fi
  echo $(((${end/./} - ${start/./})))
}

echo "$calls calls per loop, $rounds rounds, on $("$(dirname "$0")/processor.sh")"
for i in "${!bodies[@]}"; do time_loop "$i" >/dev/null; done  # warm-up
declare -A samples
for ((r = 0; r < rounds; r++)); do
  for i in "${!bodies[@]}"; do
    t=$(time_loop "$i") || exit 1
    samples[$i]+="$t "
  done
done

median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
declare -A med
printf '%-14s%12s%14s\n' loop "median ms" "us per call"
for i in "${!bodies[@]}"; do
  med[$i]=$(median <<<"${samples[$i]}")
  awk -v n="${names[$i]}" -v t="${med[$i]}" -v c="$calls" \
    'BEGIN { printf "%-14s%12.1f%14.1f\n", n, t / 1000, t / c }'
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo
echo "encode: b64 / base64 = $(ratio "${med[1]}" "${med[2]}")   b64 / noop = $(ratio "${med[1]}" "${med[0]}")"
echo "decode: b64 / base64 = $(ratio "${med[3]}" "${med[4]}")   b64 / noop = $(ratio "${med[3]}" "${med[0]}")"
if [[ -n $other ]]; then
  echo "other encode / b64 = $(ratio "${med[5]}" "${med[1]}")   other decode / b64 = $(ratio "${med[6]}" "${med[3]}")"
fi
