#!/usr/bin/env bash
# Builds the fuzz targets with clang, writes their seed corpora and fuzzes one.
#   fuzz/run.sh [SECONDS] [PROCESSES] [TARGET]
#     SECONDS    how long to fuzz (default 600); 0: run every target over its
#                seeds once and stop (what CI does)
#     PROCESSES  fuzzing processes side by side (default 1)
#     TARGET     rad_fuzz (default: the RAD loader and the player on the FM
#                driver), reglog_fuzz, midi_fuzz (a MIDI file through the
#                whole path: the reader and its repairs, the library's
#                load_midi and player, the FM driver, the chip), or
#                a register-stream reader and its schedule: vgm_fuzz,
#                vgz_fuzz, dro_fuzz, imf_fuzz, stream_log_fuzz
# New inputs go to fuzz/corpus-run/TARGET; a crash is written to fuzz/crash-* .
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
procs=${2:-1}
target=${3:-rad_fuzz}
build=build-fuzz
targets=(rad_fuzz reglog_fuzz midi_fuzz vgm_fuzz vgz_fuzz dro_fuzz imf_fuzz stream_log_fuzz)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVOZ_FUZZ=ON -DVOZ_TESTS=OFF -DVOZ_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" make_seeds

# The seeds: the small modules the loader's tests make and the demo; the
# chip's reference register logs that are small enough to mutate; the songs
# of the MIDI tests' writer and the real MIDI files of Debian's
# openttd-openmsx and planetblupi packages where they are installed; the
# small streams of the stream tests' writer, in every form each reader knows.
seeds="$build/fuzz/seeds"
for t in "${targets[@]}"; do mkdir -p "$seeds/$t"; done
"$build/fuzz/make_seeds" rad "$seeds/rad_fuzz"
cp examples/demo.rad "$seeds/rad_fuzz/demo.rad"
find tests/data/chip-vectors -name '*.log' -size -16k -exec cp {} "$seeds/reglog_fuzz/" \;
"$build/fuzz/make_seeds" midi "$seeds/midi_fuzz"
for m in /usr/share/games/openttd/baseset/openmsx/*.mid /usr/share/planetblupi/music/*.mid; do
  if [ -f "$m" ]; then cp "$m" "$seeds/midi_fuzz/"; fi
done
for f in vgm vgz dro imf; do "$build/fuzz/make_seeds" "$f" "$seeds/${f}_fuzz"; done
"$build/fuzz/make_seeds" log "$seeds/stream_log_fuzz"

# Each target's limits: a MIDI file plays for up to two seconds of its song.
options() {
  case "$1" in
    midi_fuzz) echo -max_len=262144 -timeout=20 -rss_limit_mb=1024 ;;
    *) echo -max_len=8192 ;;
  esac
}

if [ "$seconds" = 0 ]; then
  for t in "${targets[@]}"; do
    # shellcheck disable=SC2046
    "$build/fuzz/$t" -runs=0 $(options "$t") "$seeds/$t"
  done
  exit 0
fi
corpus=fuzz/corpus-run/$target
mkdir -p "$corpus"
fork=()
if [ "$procs" -gt 1 ]; then fork=(-fork="$procs"); fi
# shellcheck disable=SC2046
exec "$build/fuzz/$target" "${fork[@]}" -max_total_time="$seconds" $(options "$target") \
  -artifact_prefix=fuzz/ -print_final_stats=1 "$corpus" "$seeds/$target"
