#!/usr/bin/env bash
# The chip of this tree against the chip of an older commit, in time per
# chip frame, both built into one benchmark program and run interleaved
# (repeated in random order; medians), on the vector and on the scalar path:
#
#   bench/chip/compare.sh [OLD_COMMIT [REPETITIONS]]    (default: main, 10)
#
# MIN_TIME in the environment is each run's least time in seconds (0.2).
#
# The logs: benchmark_10s.log, and the first minute of two real sessions
# recorded by the player in build/ (mindflux.rad on an OPL2, a General MIDI
# song on an OPL3: eighteen voices, 36 operators), when the music and the
# player are there. Both chips must make the same sound on each log (the
# program fails otherwise). Prints the median of each and new/old, and the
# ratio of their fastest runs (steadier than the medians on a loaded machine).
# Builds into build-compare/; needs g++, libbenchmark-dev and python3.
set -euo pipefail
cd "$(dirname "$0")/../.."
old=${1:-main}
reps=${2:-10}
out=build-compare
player=build/app/vozivezivu
rm -rf "$out/old"
mkdir -p "$out/old" "$out/logs"
git archive "$old" chip | tar -x -C "$out/old"

flags=(-std=c++20 -O3 -DNDEBUG)
g++ "${flags[@]}" -I. -c chip/core.cpp -o "$out/new_core.o" &
g++ "${flags[@]}" -I. -c chip/synth.cpp -o "$out/new_synth.o" &
g++ "${flags[@]}" -I. -DVOZ_RENDER_NAME=render_new -c bench/chip/compare_render.cpp -o "$out/new_render.o" &
# The old chip's namespaces renamed (its register map's facts, the chip
# kinds among them, were once in a namespace opl of their own).
facts=chip
git show "$old:chip/opl.h" | grep -q '^namespace opl {' && facts=opl
old_flags=("${flags[@]}" -I"$out/old" -I. -Dchip=chip_old -Dopl=opl_old -DVOZ_CHIP_FACTS=$facts)
g++ "${old_flags[@]}" -c "$out/old/chip/core.cpp" -o "$out/old_core.o" &
g++ "${old_flags[@]}" -c "$out/old/chip/synth.cpp" -o "$out/old_synth.o" &
g++ "${old_flags[@]}" -DVOZ_RENDER_NAME=render_old -c bench/chip/compare_render.cpp -o "$out/old_render.o" &
g++ "${flags[@]}" -I. -c bench/chip/compare_bench.cpp -o "$out/bench.o" &
for job in $(jobs -p); do wait "$job"; done
g++ -o "$out/compare_bench" "$out"/*.o -lbenchmark -lpthread

logs=(tests/data/chip-vectors/benchmark_10s.log)
record() {  # NAME CHIP INPUT
  [ -f "$3" ] && [ -x "$player" ] || { echo "compare.sh: $3 or $player is not there, $1 skipped" >&2; return; }
  "$player" --chip="$2" --seconds=60 --render="$out/logs/x.raw" --opl-log="$out/logs/$1" "$3" >/dev/null 2>&1
  rm -f "$out/logs/x.raw"
  logs+=("$out/logs/$1")
}
record mindflux_opl2.log opl2 ../shared/modules/mindflux.rad
record music002_opl3.log opl3 /usr/share/planetblupi/music/music002.mid

"$out/compare_bench" "${logs[@]}" --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
  --benchmark_min_time="${MIN_TIME:-0.2}" --benchmark_out="$out/result.json" --benchmark_out_format=json >/dev/null
python3 - "$out/result.json" "$old" <<'PY'
import json, sys, statistics
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") != "iteration":
        continue
    chip, path, log = b["run_name"].split("/", 2)
    runs.setdefault((log, path), {}).setdefault(chip, []).append(b["ns_per_frame"])
print(f"{'log':<24} {'path':<7} {'old ns/frame':>12} {'new ns/frame':>12} {'new/old':>8} {'of minima':>10}   (old: {sys.argv[2]})")
for (log, path), r in sorted(runs.items()):
    o, n = statistics.median(r["BM_Old"]), statistics.median(r["BM_New"])
    print(f"{log:<24} {path:<7} {o:12.1f} {n:12.1f} {n / o:8.3f} {min(r['BM_New']) / min(r['BM_Old']):10.3f}")
PY
