#!/usr/bin/env bash
# A list of renders on one worker against N workers (--jobs): the same list
# of 16 modules and MIDI songs rendered with -j 1 and with -j N, the two
# interleaved round after round (their order swapped each round) so that
# the machine's load falls on both alike; the outputs of the two compared
# byte for byte; the wall times, their medians and the ratio printed, with
# the machine's cores and its load.
#
#   bench/render/jobs.sh [PLAYER] [JOBS]
#   ROUNDS=5 bench/render/jobs.sh build/app/vozivezivu 8
#
# Defaults: build/app/vozivezivu, one worker for each core (nproc), 3 rounds.
# The list: the demo and the playable modules of ../shared/modules (when
# there), each twice, and MIDI songs written here (four voices and drums, 40
# to 100 seconds each) up to 16 files; each renders one pass into WAV.
set -euo pipefail
cd "$(dirname "$0")/../.."
player=${1:-build/app/vozivezivu}
cores=$(nproc)
jobs=${2:-$cores}
rounds=${ROUNDS:-3}
[ -x "$player" ] || { echo "jobs.sh: no player at $player" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A General MIDI song of `beats` beats at 120 a minute (96 ticks a beat):
# a melody, a chord voice, a bass and a drum on each beat.
#   midi_song FILE PROGRAM BEATS ROOT
midi_song() {
  local file=$1 program=$2 beats=$3 root=$4 track=$tmp/track
  hex() { printf '\\x%02x' "$@"; }
  printf "$(hex 0 0xC0 "$program" 0 0xC1 $(((program + 40) % 128)) 0 0xC2 33)" >"$track"
  local b note
  for ((b = 0; b < beats; b++)); do
    note=$((root + (b * 7) % 12))
    printf "$(hex 0 0x90 "$note" 100 0 0x91 $((note - 5)) 80 0 0x92 $((root - 24 + (b / 4 % 4) * 2)) 90 \
      0 0x99 $((b % 2 ? 38 : 36)) 100 0x60 0x80 "$note" 0 0 0x81 $((note - 5)) 0 0 0x82 \
      $((root - 24 + (b / 4 % 4) * 2)) 0 0 0x89 $((b % 2 ? 38 : 36)) 0)" >>"$track"
  done
  printf "$(hex 0 0xFF 0x2F 0)" >>"$track"
  local size
  size=$(stat -c %s "$track")
  { printf 'MThd'; printf "$(hex 0 0 0 6 0 0 0 1 0 96)"; printf 'MTrk'
    printf "$(hex $((size >> 24 & 255)) $((size >> 16 & 255)) $((size >> 8 & 255)) $((size & 255)))"
    cat "$track"; } >"$file"
}

mkdir -p "$tmp/in"
inputs=()
modules=(examples/demo.rad)
for m in ../shared/modules/*.rad; do
  [ -f "$m" ] && "$player" --info "$m" >/dev/null 2>&1 && modules+=("$m")
done
for m in "${modules[@]}"; do
  for copy in 1 2; do
    cp "$m" "$tmp/in/$(basename "$m" .rad)-$copy.rad"
    inputs+=("$tmp/in/$(basename "$m" .rad)-$copy.rad")
  done
done
n=0
while [ "${#inputs[@]}" -lt 16 ]; do
  song=$tmp/in/song-$n.mid
  midi_song "$song" $((n * 9 % 128)) $((80 + n * 37 % 120)) $((60 + n % 7))
  inputs+=("$song")
  n=$((n + 1))
done

# One run: its wall time and the processor time it used (user and system,
# of all its processes), in seconds: "WALL CPU".
run() {
  local j=$1 out=$tmp/out-$1
  rm -rf "$out"
  local TIMEFORMAT='%R %U %S' times
  times=$( { time "$player" -q -j "$j" -o "$out/" "${inputs[@]}" >/dev/null 2>"$tmp/err-$j"; } 2>&1 )
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$times"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "jobs.sh: ${#inputs[@]} files ($(( ${#modules[@]} * 2 )) modules, $n MIDI songs), $cores cores, -j 1 against -j $jobs, $rounds rounds"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
one=() many=()
for ((r = 1; r <= rounds; r++)); do
  if ((r % 2)); then
    a=$(run 1); b=$(run "$jobs")
  else
    b=$(run "$jobs"); a=$(run 1)
  fi
  one+=("${a%% *}"); many+=("${b%% *}")
  # The cores a run had: its processor time over its wall time. Where other
  # work shares the machine (and the scheduler shares it out by session), a
  # list gets no more cores than that, however many workers it starts.
  awk -v r="$r" -v j="$jobs" -v a="$a" -v b="$b" 'BEGIN {
    split(a, x, " "); split(b, y, " ")
    printf "round %d: -j 1 %.2f s (%.1f cores), -j %s %.2f s (%.1f cores)\n", r, x[1], x[2] / x[1], j, y[1], y[2] / y[1] }'
  for f in "$tmp/out-1"/*; do
    cmp -s "$f" "$tmp/out-$jobs/$(basename "$f")" || { echo "jobs.sh: $(basename "$f") differs" >&2; exit 1; }
  done
  [ "$(ls "$tmp/out-1" | wc -l)" -eq "$(ls "$tmp/out-$jobs" | wc -l)" ] || { echo "jobs.sh: not the same files" >&2; exit 1; }
done
m1=$(printf '%s\n' "${one[@]}" | median)
mn=$(printf '%s\n' "${many[@]}" | median)
echo "outputs: identical ($(ls "$tmp/out-1" | wc -l) files, $(du -sh "$tmp/out-1" | cut -f1))"
printf 'median: -j 1 %.2f s, -j %s %.2f s, ratio %.2fx\n' "$m1" "$jobs" "$mn" "$(awk -v a="$m1" -v b="$mn" 'BEGIN { print a / b }')"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
