#!/usr/bin/env bash
# Prints a hash of the sound and of the register log of every module and
# three General MIDI songs, rendered on each chip kind, so that a change which
# must not alter the output can be checked: run it before and after, diff.
#   scripts/output-hashes.sh [PLAYER] > hashes.txt
# EXTRA_OPTIONS is added to every render (for example --filter=off). The log's
# "# card ..." comment line (the card model and its filter) is left out of its
# hash, so that logs from before that line compare equal.
set -euo pipefail
cd "$(dirname "$0")/.."
player=${1:-build/app/vozivezivu}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

inputs=(examples/*.rad)
[ -d ../shared/modules ] && inputs+=(../shared/modules/*.rad)
for m in /usr/share/games/openttd/baseset/openmsx/flying_scotsman.mid \
         /usr/share/planetblupi/music/music002.mid \
         /usr/share/planetblupi/music/music005.mid; do
  [ -f "$m" ] && inputs+=("$m")
done

for input in "${inputs[@]}"; do
  for chip in opl2 dual opl3; do
    # shellcheck disable=SC2086
    if ! "$player" --render="$tmp/out.raw" --opl-log="$tmp/out.log" --chip=$chip ${EXTRA_OPTIONS:-} "$input" \
         >/dev/null 2>&1; then
      echo "$(basename "$input") $chip refused"
      continue
    fi
    printf '%s %s %s %s\n' "$(basename "$input")" "$chip" \
      "$(sha256sum < "$tmp/out.raw" | cut -c1-16)" "$(grep -v '^# card ' "$tmp/out.log" | sha256sum | cut -c1-16)"
  done
done
