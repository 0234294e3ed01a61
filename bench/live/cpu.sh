#!/usr/bin/env bash
# What live playback costs: a window session of a module under Xvfb, a
# terminal session of it (--tty on a pseudo-terminal of `script`), both with
# SDL's dummy audio driver, and beside them a general-purpose player (mpv,
# its null audio output) playing a WAV render of the same music. Each is
# measured over a stretch of its run from /proc/PID/task/*/schedstat
# (processor time) and /proc/PID/task/*/status (the context switches, as
# wake-ups a second), for each thread and in all.
#
#   bench/live/cpu.sh [PLAYER[,PLAYER...]] [MODULE] [SECONDS]
#   ROUNDS=3 bench/live/cpu.sh build/app/vozivezivu,/work/main/build/app/vozivezivu
#                                  several players (old and new builds),
#                                  interleaved, round after round
#   KEYS=v bench/live/cpu.sh ...   the window with keys pressed first
#                                  (xdotool): v measures the scope view
#   ONLY=window|tty|general        one kind of session alone
#   TOGETHER=1 bench/live/cpu.sh OLD,NEW
#                                  the players' sessions of a kind run at
#                                  the same time and are measured over the
#                                  same stretch, so that a load that changes
#                                  meanwhile weighs on each alike (the
#                                  start order alternates between rounds)
#
# Defaults: build/app/vozivezivu, ../shared/modules/mindflux.rad, 20 s, one
# round. Needs Xvfb, script (util-linux) and, for the general player, mpv
# (apt-get install --no-install-recommends mpv; left out with a line when it
# is missing). The window is ended with Escape (xdotool) or, without it,
# SIGTERM; the terminal session with SIGTERM.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${3:-20}
rounds=${ROUNDS:-1}
only=${ONLY:-}
together=${TOGETHER:-}
warmup=2
NAME=cpu.sh
NEEDS=script
IFS=, read -r -a players <<<"${1:-build/app/vozivezivu}"
# shellcheck source=bench/live/session.sh
source bench/live/session.sh "${players[0]}" "${2:-}"
for p in "${players[@]}"; do
  [ -x "$p" ] || { echo "cpu.sh: no player at $p" >&2; exit 1; }
done
hz=$(getconf CLK_TCK)

# One line a thread: tid name cpu-nanoseconds context-switches. The
# processor time is the scheduler's own count (schedstat, in nanoseconds)
# where the kernel keeps it, else the clock ticks of stat (10 ms each,
# too coarse for a thread that takes 1 % of a core).
snapshot() {
  for t in /proc/"$1"/task/*; do
    local tid stat name rest ns switches
    tid=${t##*/}
    stat=$(cat "$t/stat" 2>/dev/null) || continue
    name=${stat#*(}; name=${name%)*}
    rest=${stat##*) }
    if ! read -r ns _ <"$t/schedstat" 2>/dev/null; then
      # Fields after the name: state is 1, utime 12, stime 13.
      ns=$(awk -v hz="$hz" '{printf "%.0f", ($12 + $13) * 1e9 / hz}' <<<"$rest")
    fi
    switches=$(awk '/^(non)?voluntary_ctxt_switches/ {s += $2} END {print s}' "$t/status" 2>/dev/null)
    echo "$tid ${name// /_} $ns $switches"
  done
}

# The sessions measured at once: their labels and processes, and what to
# end afterwards.
labels=()
pids=()
outer=()

# The threads of each session over one stretch, measured together; a
# summary line each, kept for the end.
measure() {
  local i start end wall
  sleep "$warmup"
  for i in "${!pids[@]}"; do
    kill -0 "${pids[$i]}" 2>/dev/null ||
      { echo "cpu.sh: ${labels[$i]} ended early:" >&2; tail -c 2000 "$tmp/out$i.txt" >&2; exit 1; }
  done
  for i in "${!pids[@]}"; do snapshot "${pids[$i]}" >"$tmp/before$i"; done
  start=$(date +%s.%N)
  sleep "$seconds"
  for i in "${!pids[@]}"; do snapshot "${pids[$i]}" >"$tmp/after$i"; done
  end=$(date +%s.%N)
  wall=$(echo "$end - $start" | bc)
  for i in "${!pids[@]}"; do
    echo "== ${labels[$i]}"
    awk -v wall="$wall" -v main="${pids[$i]}" -v label="${labels[$i]}" -v sum="$tmp/summary" '
      NR == FNR { ticks[$1] = $3; sw[$1] = $4; next }
      {
        t = ($3 - ticks[$1]) / 1e9; w = ($4 - sw[$1]) / wall
        role = $1 == main ? "main" : "thread"
        printf "%-8s %-6s %-16s %6.2f %%  %7.0f wake-ups/s\n", $1, role, $2, 100 * t / wall, w
        total += t; wakes += w
      }
      END {
        printf "total over %.1f s: %.2f %% of one core, %.0f wake-ups/s\n", wall, 100 * total / wall, wakes
        printf "%-48s %6.2f %%  %6.0f wake-ups/s\n", label, 100 * total / wall, wakes >> sum
      }
    ' "$tmp/before$i" "$tmp/after$i"
  done
}

# Each start_* adds one session to those measured next.
started() {
  labels+=("$1")
  pids+=("$2")
  outer+=("$3")
  player_pid="${outer[*]}"
}

start_window() {
  local p=$1 i=${#pids[@]}
  SDL_AUDIODRIVER=dummy "$p" "$module" >"$tmp/out$i.txt" 2>&1 &
  started "window $p${KEYS:+ (keys $KEYS)}" $! $!
}

# The player runs on script's pseudo-terminal (80x24, 256 colours); script
# itself, which copies the terminal's output, is not counted. Its input
# stays open (a sleeping writer) so that the session is not ended by it.
start_terminal() {
  local p=$1 i=${#pids[@]} pid='' script_pid
  env -u DISPLAY TERM=xterm-256color SDL_AUDIODRIVER=dummy \
    script -qfec "stty cols 80 rows 24; exec $(printf '%q --tty %q' "$p" "$module")" /dev/null \
    < <(sleep $((seconds + warmup + 30))) >"$tmp/out$i.txt" 2>&1 &
  script_pid=$!
  # The player is the child of script that runs its file (the other is
  # the sleeping writer).
  for _ in $(seq 100); do
    for c in $(pgrep -P "$script_pid"); do
      [ "$(readlink "/proc/$c/exe" 2>/dev/null)" = "$(readlink -f "$p")" ] && pid=$c
    done
    [ -n "$pid" ] && break
    sleep 0.05
  done
  [ -n "$pid" ] || { echo "cpu.sh: the terminal session did not start:" >&2; tail -c 2000 "$tmp/out$i.txt" >&2; exit 1; }
  started "terminal $p" "$pid" "$script_pid"
}

start_general() {
  local i=${#pids[@]}
  [ -f "$tmp/music.wav" ] || "${players[0]}" --render="$tmp/music.wav" "$module" >/dev/null 2>&1
  mpv --no-config --no-video --no-terminal --ao=null --loop-file=inf "$tmp/music.wav" >"$tmp/out$i.txt" 2>&1 &
  started "general player: mpv --ao=null, a WAV render" $! $!
}

# The keys of KEYS pressed in every window of the sessions.
press_keys() {
  [ -n "${KEYS:-}" ] || return 0
  command -v xdotool >/dev/null || { echo "cpu.sh: KEYS needs xdotool" >&2; exit 1; }
  sleep 1
  # shellcheck disable=SC2086
  xdotool search --name VOZIVEZIVU key --window %@ $KEYS >/dev/null 2>&1
}

# The sessions measured end: the windows with Escape (xdotool) or else
# SIGTERM, the others with SIGTERM.
stop_all() {
  local i
  if [ "$1" = window ] && command -v xdotool >/dev/null; then
    xdotool search --name VOZIVEZIVU key --window %@ Escape >/dev/null 2>&1 || true
  fi
  for i in "${!pids[@]}"; do kill "${pids[$i]}" 2>/dev/null || true; done
  for i in "${!outer[@]}"; do wait "${outer[$i]}" 2>/dev/null || true; done
  labels=()
  pids=()
  outer=()
  player_pid=
}

# One kind of session for every player: one after the other, or with
# TOGETHER all at once (the round's number sets which starts first).
run_kind() {
  local kind=$1 round=$2 p order=("${players[@]}")
  if [ -n "$together" ] && ((round % 2)); then
    order=()
    for ((i = ${#players[@]} - 1; i >= 0; i--)); do order+=("${players[$i]}"); done
  fi
  for p in "${order[@]}"; do
    "start_$kind" "$p"
    [ -n "$together" ] && continue
    [ "$kind" = window ] && press_keys
    measure
    stop_all "$kind"
  done
  if [ -n "$together" ]; then
    [ "$kind" = window ] && press_keys
    measure
    stop_all "$kind"
  fi
}

: >"$tmp/summary"
for ((r = 0; r < rounds; r++)); do
  [ -z "$only" ] || [ "$only" = window ] && run_kind window "$r"
  [ -z "$only" ] || [ "$only" = tty ] && run_kind terminal "$r"
  if [ -z "$only" ] || [ "$only" = general ]; then
    if command -v mpv >/dev/null; then
      start_general
      measure
      stop_all general
    elif [ "$r" = 0 ]; then
      echo "cpu.sh: no mpv here, so no general player beside them (apt-get install --no-install-recommends mpv)" >&2
    fi
  fi
done
echo "== summary"
cat "$tmp/summary"
