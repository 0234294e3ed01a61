#!/usr/bin/env bash
# Builds the loader's fuzz target with clang, writes the seed corpus and fuzzes.
#   fuzz/run.sh [SECONDS] [PROCESSES]
#     SECONDS    how long to fuzz (default 600); 0: run the seeds once and stop
#     PROCESSES  fuzzing processes side by side (default 1)
# New inputs go to fuzz/corpus-run; a crash is written to fuzz/crash-* .
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
procs=${2:-1}
build=build-fuzz

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVOZ_FUZZ=ON -DVOZ_TESTS=OFF -DVOZ_BENCH=OFF >/dev/null
cmake --build "$build" -j4 --target rad_loader_fuzz make_seeds

seeds="$build/fuzz/seeds"
corpus=fuzz/corpus-run
mkdir -p "$seeds" "$corpus"
"$build/fuzz/make_seeds" "$seeds"
cp examples/demo.rad "$seeds/demo.rad"
if [ "$seconds" = 0 ]; then
  exec "$build/fuzz/rad_loader_fuzz" -runs=0 "$seeds"
fi
fork=()
if [ "$procs" -gt 1 ]; then fork=(-fork="$procs"); fi
exec "$build/fuzz/rad_loader_fuzz" "${fork[@]}" -max_total_time="$seconds" -max_len=8192 \
  -artifact_prefix=fuzz/ -print_final_stats=1 "$corpus" "$seeds"
