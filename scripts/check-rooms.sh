#!/usr/bin/env bash
# Checks that no room of the program reaches up: every #include of a
# project header and every library a room's CMakeLists.txt links goes to a
# room below it. Rooms, top to bottom (rooms on one line stand side by side
# and include nothing of each other):
#   app
#   screen tty          the displays
#   playback            sessions, control keys, render loop
#   midi player audio   the MIDI reader, the engine, where the sound goes
#   module stream fm    the module and stream readers, the FM driver
#   platform            the machine, the card, the game library's start
#   reglog              the register log
#   chip files          the FM chip; reading input files, writing outputs whole
#   base                the one error value, the music's texts
# Above them all stand the programs and checks that may use any room: the
# tests, the benchmarks, the fuzz targets and the tools. A folder of code
# that is neither a room nor one of those fails too, so that a new room
# cannot be left out of the picture.
# Prints each import that runs the wrong way and fails when there is one.
#   scripts/check-rooms.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

declare -A rank=(
  [app]=8 [screen]=7 [tty]=7 [playback]=6 [midi]=5 [player]=5 [audio]=5
  [module]=4 [stream]=4 [fm]=4 [platform]=3 [reglog]=2 [chip]=1 [files]=1 [base]=0
)
# Each library and the room it is built from.
declare -A library_room=(
  [voz_app]=app [voz_screen]=screen [voz_tty]=tty [voz_playback]=playback [voz_midi]=midi
  [voz_player]=player [voz_audio]=audio [voz_module]=module [voz_stream]=stream [voz_fm]=fm [voz_platform]=platform
  [voz_allegro_system]=platform [voz_reglog]=reglog [voz_chip]=chip [voz_files]=files [voz_base]=base
)

# The folders above the rooms.
declare -A above=([tests]=1 [bench]=1 [fuzz]=1 [tools]=1)

bad=0
for folder in */; do
  folder=${folder%/}
  [ -n "${rank[$folder]:-}" ] || [ -n "${above[$folder]:-}" ] && continue
  # (a build folder holds no sources of its own, only what CMake generates;
  # nor does one git ignores, such as the benchmarks' unpacked old sources)
  [ -f "$folder/CMakeCache.txt" ] && continue
  git check-ignore -q "$folder/" 2>/dev/null && continue
  if [ -n "$(find "$folder" \( -name '*.h' -o -name '*.cpp' \) -print -quit)" ]; then
    echo "$folder: a folder of code that is no room of the picture"
    bad=1
  fi
done

check() {  # FROM TO WHERE
  local from=$1 to=$2 where=$3
  [ "$from" = "$to" ] && return 0
  [ -n "${rank[$to]:-}" ] || return 0  # not a room (a test's or a tool's folder)
  if (( rank[$to] >= rank[$from] )); then
    echo "$where: $from reaches $to"
    bad=1
  fi
}

for room in "${!rank[@]}"; do
  [ -d "$room" ] || continue
  while IFS= read -r line; do
    file=${line%%:*}
    header=$(sed -E 's/.*#include[[:space:]]+"([^"]+)".*/\1/' <<< "${line#*:}")
    [[ $header == */* ]] || continue
    check "$room" "${header%%/*}" "$file"
  done < <(find "$room" \( -name '*.h' -o -name '*.cpp' \) -exec grep -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' {} + || true)
  if [ -f "$room/CMakeLists.txt" ]; then
    for lib in $(grep -oE '\bvoz_[a-z_]+' "$room/CMakeLists.txt" | sort -u); do
      to=${library_room[$lib]:-}
      [ -n "$to" ] && check "$room" "$to" "$room/CMakeLists.txt ($lib)"
    done
  fi
done
if [ "$bad" = 0 ]; then echo "every room includes and links only rooms below it"; fi
exit "$bad"
