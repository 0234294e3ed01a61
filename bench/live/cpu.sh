#!/usr/bin/env bash
# What live playback costs: a window session of a module under Xvfb with
# SDL's dummy audio driver, measured over a stretch of its run from
# /proc/PID/task/*/stat (processor time) and /proc/PID/task/*/status (the
# context switches, as wake-ups a second), for each thread and in all.
#
#   bench/live/cpu.sh [PLAYER] [MODULE] [SECONDS]
#   KEYS=v bench/live/cpu.sh ...   the same with keys pressed first (xdotool):
#                                  v measures the scope view
#
# Defaults: build/app/vozivezivu, ../shared/modules/mindflux.rad, 20 s.
# Needs Xvfb; the session is ended with Escape (xdotool) or, without it, SIGTERM.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${3:-20}
warmup=2
NAME=cpu.sh
# shellcheck source=bench/live/session.sh
source bench/live/session.sh "${1:-}" "${2:-}"

SDL_AUDIODRIVER=dummy "$player" "$module" >"$tmp/out.txt" 2>&1 &
player_pid=$!
sleep "$warmup"
kill -0 "$player_pid" 2>/dev/null || { echo "cpu.sh: the player ended early:" >&2; cat "$tmp/out.txt" >&2; exit 1; }
if [ -n "${KEYS:-}" ]; then
  command -v xdotool >/dev/null || { echo "cpu.sh: KEYS needs xdotool" >&2; exit 1; }
  # shellcheck disable=SC2086
  xdotool search --name VOZIVEZIVU key $KEYS >/dev/null 2>&1
  sleep 1
fi

# One line a thread: tid name cpu-ticks context-switches
snapshot() {
  for t in /proc/"$player_pid"/task/*; do
    local tid stat name rest ticks switches
    tid=${t##*/}
    stat=$(cat "$t/stat" 2>/dev/null) || continue
    name=${stat#*(}; name=${name%)*}
    rest=${stat##*) }
    # Fields after the name: state is 1, utime 12, stime 13.
    ticks=$(awk '{print $12 + $13}' <<<"$rest")
    switches=$(awk '/^(non)?voluntary_ctxt_switches/ {s += $2} END {print s}' "$t/status" 2>/dev/null)
    echo "$tid ${name// /_} $ticks $switches"
  done
}

snapshot >"$tmp/before"
start=$(date +%s.%N)
sleep "$seconds"
snapshot >"$tmp/after"
end=$(date +%s.%N)

hz=$(getconf CLK_TCK)
awk -v hz="$hz" -v wall="$(echo "$end - $start" | bc)" -v main="$player_pid" '
  NR == FNR { ticks[$1] = $3; sw[$1] = $4; next }
  {
    t = ($3 - ticks[$1]) / hz; w = ($4 - sw[$1]) / wall
    role = $1 == main ? "main" : "thread"
    printf "%-8s %-6s %-16s %6.2f %%  %7.0f wake-ups/s\n", $1, role, $2, 100 * t / wall, w
    total += t; wakes += w
  }
  END { printf "total over %.1f s: %.2f %% of one core, %.0f wake-ups/s\n", wall, 100 * total / wall, wakes }
' "$tmp/before" "$tmp/after"

if command -v xdotool >/dev/null; then
  xdotool search --name VOZIVEZIVU key Escape >/dev/null 2>&1 || kill "$player_pid"
else
  kill "$player_pid"
fi
wait "$player_pid" || true
player_pid=
