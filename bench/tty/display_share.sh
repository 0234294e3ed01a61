#!/usr/bin/env bash
# The terminal display's share of one core in the running program: plays a
# module with --tty on a pseudo-terminal (script(1), 80x24, 256 colours,
# SDL's dummy sound device) and reads the CPU time of the program's main
# thread, which runs the display's frame loop and nothing else once playback
# has started (the sound device's thread makes the music), over SECONDS
# seconds after a start-up of two.
#
#   bench/tty/display_share.sh [PROGRAM] [MODULE] [SECONDS]
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
prog="${1:-$here/build/app/vozivezivu}"
module="${2:-$here/examples/demo.rad}"
seconds="${3:-20}"

TERM=xterm-256color SDL_AUDIODRIVER=dummy \
  script -qfec "stty rows 24 cols 80; exec '$prog' --tty '$module'" /dev/null </dev/null >/dev/null &
runner=$!
sleep 2
pid=$(pgrep -n -f -- "--tty $module" || true)
if [ -z "$pid" ]; then
  echo "display_share: the program did not start" >&2
  exit 1
fi
ticks() { awk '{print $14 + $15}' "/proc/$pid/task/$pid/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks)
sleep "$seconds"
t1=$(ticks)
kill -TERM "$pid"
wait "$runner" || true
awk -v d=$((t1 - t0)) -v hz="$hz" -v s="$seconds" \
  'BEGIN { printf "display loop: %.2f s of CPU in %d s: %.2f %% of one core\n", d / hz, s, 100 * d / hz / s }'
