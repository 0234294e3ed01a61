#!/usr/bin/env bash
# What --loudness's pass costs: a long module (the demo, ten passes: about ten
# minutes of music) rendered to WAV with and without --loudness, interleaved,
# RUNS times each; prints the medians of the wall and processor times and the
# pass's share. The pass measures the true peak of each side on a thread of
# its own: on a loaded machine its wall time shows the cores it got.
#   bench/audio/loudness_pass.sh [PLAYER] [RUNS] [LOOPS]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
player=${1:-$here/build/app/vozivezivu}
runs=${2:-5}
loops=${3:-10}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# One render: its wall time and its processor time (user and system, every
# thread), "WALL CPU".
seconds() {
  local TIMEFORMAT="%R %U %S"
  { time "$player" -q "$@" -l "$loops" -o "$tmp/out.wav" "$here/examples/demo.rad" 2>/dev/null; } 2>&1 |
    awk '{ print $1, $2 + $3 }'
}

for _ in $(seq "$runs"); do
  seconds --loudness=off >>"$tmp/plain"
  seconds --loudness=-18 >>"$tmp/loud"
done
music=$(awk -v l="$loops" 'BEGIN { printf "%.0f", 61.558 * l }')
plain=$(cut -d' ' -f1 "$tmp/plain" | median)
loud=$(cut -d' ' -f1 "$tmp/loud" | median)
plain_cpu=$(cut -d' ' -f2 "$tmp/plain" | median)
loud_cpu=$(cut -d' ' -f2 "$tmp/loud" | median)
printf 'demo.rad x %s (%s s of music), medians of %s interleaved runs (%s cores, load %s):\n' \
  "$loops" "$music" "$runs" "$(nproc)" "$(cut -d' ' -f1 /proc/loadavg)"
printf '                           wall      processor (all threads)\n'
printf '  render to WAV            %6.2f s  %6.2f s\n' "$plain" "$plain_cpu"
printf '  with --loudness=-18      %6.2f s  %6.2f s\n' "$loud" "$loud_cpu"
awk -v p="$plain" -v l="$loud" -v pc="$plain_cpu" -v lc="$loud_cpu" -v m="$music" \
  'BEGIN { printf "  the pass                 %6.2f s  %6.2f s (%.0f x real time; %.2f of the render)\n", l - p, lc - pc, m / (l - p), (l - p) / p }'
