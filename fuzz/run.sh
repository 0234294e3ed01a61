#!/usr/bin/env bash
# Builds the loader's fuzz target with clang, writes the seed corpus and fuzzes.
#   fuzz/run.sh [SECONDS]   fuzz for SECONDS (default 600); 0: run the seeds once
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
build=build-fuzz

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVOZ_FUZZ=ON -DVOZ_TESTS=OFF -DVOZ_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target rad_loader_fuzz make_seeds

seeds="$build/fuzz/seeds"
corpus=fuzz/corpus-run
mkdir -p "$seeds" "$corpus"
"$build/fuzz/make_seeds" "$seeds"
if [ "$seconds" = 0 ]; then
  exec "$build/fuzz/rad_loader_fuzz" -runs=0 "$seeds"
fi
exec "$build/fuzz/rad_loader_fuzz" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 "$corpus" "$seeds"
