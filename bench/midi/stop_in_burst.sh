#!/usr/bin/env bash
# How long a window session takes to end after a way out in a burst of notes
# at one instant: a MIDI song of one note, then at its first beat 5.6 million
# notes at once (on and off by turns across 48 keys; 16 MiB, the most the
# reader takes), then one more note 20 beats later. The program plays the
# burst for seconds; the way out comes 1.5 s after the window shows, inside
# it, and the time from it to the program's end is taken. The ways (WAYS):
# sigint (Ctrl+C), escape and q (keys typed into the window), and load
# (SIGINT 0.1 s after "Loading music...", while the song loads). With two
# players (the code as it was and as it is) they take turns, round after
# round, so that the machine's load falls on both alike. Prints each time,
# and each player's median for each way, with the machine's load.
#
#   bench/midi/stop_in_burst.sh [PLAYER [OTHER_PLAYER]]
#   ROUNDS=9 WAYS="escape load" bench/midi/stop_in_burst.sh build/app/vozivezivu /tmp/old/vozivezivu
#
# Defaults: build/app/vozivezivu, 5 rounds, every way. Needs Xvfb and xdotool.
set -euo pipefail
cd "$(dirname "$0")/../.."
players=("${1:-build/app/vozivezivu}")
[ $# -ge 2 ] && players+=("$2")
rounds=${ROUNDS:-5}
read -r -a ways <<<"${WAYS:-sigint escape q load}"
for w in "${ways[@]}"; do
  case $w in sigint | escape | q | load) ;; *) echo "stop_in_burst.sh: no way out named $w" >&2; exit 1 ;; esac
done
for p in "${players[@]}"; do [ -x "$p" ] || { echo "stop_in_burst.sh: no player at $p" >&2; exit 1; }; done
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "stop_in_burst.sh: needs Xvfb and xdotool" >&2; exit 1; }

# shellcheck source=../../scripts/own-display.sh
. scripts/own-display.sh
tmp=$(mktemp -d)
cleanup() {
  own_display_stop
  rm -rf "$tmp"
}
trap cleanup EXIT

# The song. 96 notes (48 keys on, then off: velocity 0) in running status,
# three bytes each, doubled to more than the burst needs.
hex() { printf '\\x%02x' "$@"; }
block=$tmp/block
: >"$block"
for ((i = 0; i < 96; i++)); do printf "$(hex 0 $((36 + i % 48)) $((i < 48 ? 100 : 0)))" >>"$block"; done
for ((i = 0; i < 16; i++)); do cat "$block" "$block" >"$block.2" && mv "$block.2" "$block"; done
head_bytes=12  # the first note and its end a beat later, the burst's first note (its status byte)
tail_bytes=13  # the last note 20 beats later, the end of the track
burst=$((16777216 - 64 - 14 - 8 - head_bytes - tail_bytes))
burst=$((burst - burst % 3))
track=$((head_bytes + burst + tail_bytes))
song=$tmp/burst.mid
{
  printf 'MThd'
  printf "$(hex 0 0 0 6 0 0 0 1 0 96)"
  printf 'MTrk'
  printf "$(hex $((track >> 24)) $((track >> 16 & 255)) $((track >> 8 & 255)) $((track & 255)))"
  printf "$(hex 0 0x90 60 100 0x60 0x80 60 0 0 0x90 36 100)"
  head -c "$burst" "$block"
  printf "$(hex 0x8F 0 0x90 60 100 0x60 0x80 60 0 0 0xFF 0x2F 0)"
} >"$song"
[ "$(stat -c %s "$song")" -le 16777216 ] || { echo "stop_in_burst.sh: the song is too long" >&2; exit 1; }

# A display of its own that keeps its state between the sessions.
own_display_start "$tmp" || { echo "stop_in_burst.sh: Xvfb did not start" >&2; exit 1; }

# One session: the seconds from the way out to the program's end.
session() {
  local player=$1 way=$2 pid t0 t1 window=
  "$player" "$song" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  if [ "$way" = load ]; then
    for _ in $(seq 1500); do grep -q 'Loading music' "$tmp/out" && break; sleep 0.005; done
    sleep 0.1
  else
    for _ in $(seq 1500); do window=$(xdotool search --name '^VOZIVEZIVU' 2>/dev/null | head -n1) && [ -n "$window" ] && break; sleep 0.02; done
    sleep 1.5
  fi
  t0=$(date +%s.%N)
  case $way in
    sigint | load) kill -INT "$pid" ;;
    escape) xdotool mousemove --window "$window" 10 10 key Escape ;;
    q) xdotool mousemove --window "$window" 10 10 key q ;;
  esac
  wait "$pid" || { echo "stop_in_burst.sh: $player ended with status $?: $(cat "$tmp/out" "$tmp/err")" >&2; exit 1; }
  t1=$(date +%s.%N)
  grep -q 'thanks for listening' "$tmp/out" || { echo "stop_in_burst.sh: no closing notice from $player" >&2; exit 1; }
  # The next session's window is looked for once this one's has gone.
  for _ in $(seq 500); do xdotool search --name '^VOZIVEZIVU' >/dev/null 2>&1 || break; sleep 0.02; done
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

echo "cores $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg), $rounds rounds"
declare -A times
for ((r = 1; r <= rounds; r++)); do
  order=("${players[@]}")
  # The order swapped each round.
  if [ ${#players[@]} -eq 2 ] && ((r % 2 == 0)); then order=("${players[1]}" "${players[0]}"); fi
  for w in "${ways[@]}"; do
    for p in "${order[@]}"; do
      t=$(session "$p" "$w")
      times[$w $p]="${times[$w $p]:-} $t"
      echo "round $r: $w: $p ended ${t} s after it"
    done
  done
done
for w in "${ways[@]}"; do
  for p in "${players[@]}"; do
    echo "median: $w: $p $(tr ' ' '\n' <<<"${times[$w $p]}" | grep . | median) s"
  done
done
echo "load after $(cut -d' ' -f1-3 /proc/loadavg)"
