#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Works as root (no sudo needed) or, for another user, through sudo.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  clang libclang-rt-14-dev            # libFuzzer and the sanitizers
  liballegro4-dev                     # window, keyboard, bitmaps, text, configuration, MIDI
  libx11-dev                          # asking whether an X display is there
  libsdl2-dev libasound2-dev          # the live sound device; ALSA to keep its error lines quiet
  libsndfile1-dev libsoxr-dev         # audio files, resampling
  liblzma-dev                         # the chip tests' compressed reference sound
  freedoom                            # the General MIDI bank the built-in bank is generated from (checked by a test)
  openttd-openmsx planetblupi-music-midi   # real General MIDI files for the MIDI tests and benchmark
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xdotool imagemagick x11-utils xauth   # tests of the real window
  libncurses-dev                      # the terminal display
  libvterm-dev                        # the terminal display tests read the screen through a terminal emulator
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1; then
  SUDO=(sudo)
else
  echo "install-deps: these packages are missing: ${missing[*]}" >&2
  echo "install-deps: run this script as root, or install sudo" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
