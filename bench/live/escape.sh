#!/usr/bin/env bash
# How quickly a window session ends on Escape: the time from the key press
# (xdotool) to the end of the process, over several sessions, under Xvfb
# with SDL's dummy audio driver.
#
#   bench/live/escape.sh [PLAYER] [MODULE] [SESSIONS]
#
# Defaults: build/app/vozivezivu, ../shared/modules/mindflux.rad, 10 sessions.
set -euo pipefail
cd "$(dirname "$0")/../.."
sessions=${3:-10}
NAME=escape.sh
NEEDS=xdotool
# shellcheck source=bench/live/session.sh
source bench/live/session.sh "${1:-}" "${2:-}"

times=()
for ((i = 0; i < sessions; i++)); do
  SDL_AUDIODRIVER=dummy "$player" "$module" >/dev/null 2>&1 &
  player_pid=$!
  window=
  for _ in $(seq 100); do
    window=$(xdotool search --name VOZIVEZIVU 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.05
  done
  [ -n "$window" ] || { echo "escape.sh: no window" >&2; exit 1; }
  sleep 1
  xdotool mousemove --window "$window" 10 10 >/dev/null 2>&1
  sleep 0.2
  t0=$(date +%s%N)
  # The key's release may find the window gone already (the session ended
  # on the press): xdotool then fails, which is no failure here.
  xdotool key --window "$window" Escape >/dev/null 2>&1 || true
  # /proc/PID goes when the process has ended and been reaped by this shell.
  while kill -0 "$player_pid" 2>/dev/null && [ "$(awk '{print $3}' /proc/"$player_pid"/stat 2>/dev/null)" != Z ]; do
    sleep 0.001
  done
  t1=$(date +%s%N)
  wait "$player_pid" || true
  player_pid=
  times+=($(((t1 - t0) / 1000000)))
done
printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR] = $1} END {
  printf "Escape to end of process over %d sessions: median %d ms, min %d ms, max %d ms\n", NR, a[int((NR + 1) / 2)], a[1], a[NR] }'
