#!/usr/bin/env bash
# What the chip costs in instructions (valgrind's callgrind, release build):
# oplrender on benchmark_10s.log, whole program; then on the register logs of
# the first minute of two real sessions recorded by the program (mindflux.rad
# on an OPL2, a General MIDI song on an OPL3: eighteen voices, 36 operators),
# the instructions a chip frame spent in the chip (chip::Synth::generate and
# all it calls).
#
#   bench/chip/instructions.sh [BUILD]      (default: build)
#
# Needs valgrind; the modules beside the project (../shared/modules) and the
# MIDI song (planetblupi-music-midi) are skipped when they are not there.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
oplrender=$build/tools/oplrender/oplrender
player=$build/app/vozivezivu
command -v valgrind >/dev/null || { echo "instructions.sh: needs valgrind" >&2; exit 1; }
[ -x "$oplrender" ] && [ -x "$player" ] || { echo "instructions.sh: build $build first" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# callgrind on oplrender LOG: total instructions, and those in the chip.
count() {
  valgrind --tool=callgrind --callgrind-out-file="$tmp/cg.out" "$oplrender" "$1" "$tmp/out.raw" >/dev/null 2>&1
  total=$(callgrind_annotate "$tmp/cg.out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
  chip=$(callgrind_annotate --inclusive=yes "$tmp/cg.out" 2>/dev/null |
         awk '/chip::Synth::generate/ {gsub(",", "", $1); print $1; exit}')
  frames=$(awk '$1 == "g" {n += $2} END {print n}' "$1")
}

count tests/data/chip-vectors/benchmark_10s.log
printf '%-40s %12s instructions in all (%d frames; %.0f a frame in the chip)\n' \
  "benchmark_10s.log" "$total" "$frames" "$(awk -v c="$chip" -v f="$frames" 'BEGIN {print c / f}')"

record() {  # NAME CHIP INPUT
  [ -f "$3" ] || { echo "$1: $3 is not there, skipped"; return; }
  "$player" --chip="$2" --seconds=60 --render="$tmp/x.raw" --opl-log="$tmp/rec.log" "$3" >/dev/null 2>&1
  count "$tmp/rec.log"
  printf '%-40s %12s instructions in the chip, %d frames: %.0f a frame\n' \
    "$1" "$chip" "$frames" "$(awk -v c="$chip" -v f="$frames" 'BEGIN {print c / f}')"
}
record "mindflux.rad on opl2" opl2 ../shared/modules/mindflux.rad
record "music002.mid on opl3 (36 operators)" opl3 /usr/share/planetblupi/music/music002.mid
