#!/usr/bin/env bash
# What --loudness's pass costs: a long module (the demo, ten passes: about ten
# minutes of music) rendered to WAV with and without --loudness, interleaved,
# RUNS times each; prints the medians of the wall times and the pass's share.
#   bench/audio/loudness_pass.sh [PLAYER] [RUNS] [LOOPS]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
player=${1:-$here/build/app/vozivezivu}
runs=${2:-5}
loops=${3:-10}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  "$player" -q "$@" -l "$loops" -o "$tmp/out.wav" "$here/examples/demo.rad"
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}

for _ in $(seq "$runs"); do
  seconds --loudness=off >>"$tmp/plain"
  seconds --loudness=-18 >>"$tmp/loud"
done
music=$(awk -v l="$loops" 'BEGIN { printf "%.0f", 61.558 * l }')
plain=$(median <"$tmp/plain")
loud=$(median <"$tmp/loud")
printf 'demo.rad x %s (%s s of music), medians of %s interleaved runs:\n' "$loops" "$music" "$runs"
printf '  render to WAV            %6.2f s\n' "$plain"
printf '  with --loudness=-18      %6.2f s\n' "$loud"
awk -v p="$plain" -v l="$loud" -v m="$music" \
  'BEGIN { printf "  the pass                 %6.2f s (%.0f x real time; %.2f of the render)\n", l - p, m / (l - p), (l - p) / p }'
