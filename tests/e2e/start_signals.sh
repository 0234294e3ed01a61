#!/usr/bin/env bash
# Stop signals at start-up: starts a window session (under an Xvfb of its
# own) and sends it SIGINT, SIGTERM or SIGQUIT at one of 20 moments of its
# first 300 ms (0, 15, ... 285 ms after the program has put its handlers in
# place, which it does first thing for a live session), 60 runs in all. Every
# run must end by itself with status 0 or 130 (the session ended, the closing
# notice said), never by the game library's abort() (134), a crash, or "no
# window can be opened"; one still running a minute after its signal has
# hung.
#   tests/e2e/start_signals.sh PROGRAM MODULE
# Exits 77 (skipped) without Xvfb.
set -uo pipefail
program=$1
module=$2
command -v Xvfb >/dev/null 2>&1 || { echo "start_signals: no Xvfb; skipped"; exit 77; }

source=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../../scripts/own-display.sh
. "$source/scripts/own-display.sh"

work=$(mktemp -d)
cleanup() {
  own_display_stop
  rm -rf "$work"
}
trap cleanup EXIT

own_display_start "$work" || { echo "start_signals: Xvfb did not start"; exit 1; }
# A sanitizer build: the leaks of system libraries it ignores.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$source/scripts/lsan.supp}

# True once the process catches every stop signal: SIGHUP, SIGINT, SIGQUIT
# and SIGTERM (bits 1, 2, 3 and 15 of SigCgt in /proc/PID/status). The
# program puts their handlers in place one after another, so a signal sent
# when only the first is in place could still meet the default action.
catches_stop_signals() {
  local mask wanted=$(( (1 << 0) | (1 << 1) | (1 << 2) | (1 << 14) ))
  mask=$(awk '/^SigCgt:/ {print $2}' "/proc/$1/status" 2>/dev/null) || return 1
  [ -n "$mask" ] && (( (16#$mask & wanted) == wanted ))
}

failures=0
runs=0
for sig in INT TERM QUIT; do
  for step in $(seq 0 19); do
    delay=$(printf '0.%03d' $((step * 15)))
    "$program" "$module" >"$work/out" 2>"$work/err" &
    pid=$!
    # Its handlers in place, however long a loaded machine makes that take.
    for _ in $(seq 60000); do catches_stop_signals "$pid" || ! kill -0 "$pid" 2>/dev/null && break; sleep 0.001; done
    sleep "$delay"
    kill -s "$sig" "$pid" 2>/dev/null
    ended=false
    for _ in $(seq 1200); do
      if ! kill -0 "$pid" 2>/dev/null; then ended=true; break; fi
      sleep 0.05
    done
    if ! $ended; then
      kill -s KILL "$pid" 2>/dev/null
      echo "SIG$sig at ${delay}s: still running a minute later"
    fi
    wait "$pid"
    status=$?
    runs=$((runs + 1))
    if ! $ended || { [ "$status" != 0 ] && [ "$status" != 130 ]; }; then
      failures=$((failures + 1))
      echo "SIG$sig at ${delay}s: status $status; said: $(cat "$work/out" "$work/err" | tr '\n' ' ')"
    fi
  done
done
echo "start_signals: $runs runs, $failures with a status other than 0 or 130"
[ "$failures" = 0 ]
