#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Works as root (no sudo needed) or, for another user, through sudo. Every
# package is installed without its recommended packages; the run-time
# dependencies of the project's own package (cpack) are found from the
# libraries its programs link, so none of the test-only packages below
# becomes one.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  clang libclang-rt-14-dev            # libFuzzer and the sanitizers
  liballegro4-dev                     # window, keyboard, bitmaps, text, configuration, MIDI
  libx11-dev                          # asking whether an X display is there
  libsdl2-dev libasound2-dev          # the live sound device; ALSA to keep its error lines quiet
  libsndfile1-dev libsoxr-dev         # audio files, resampling
  libebur128-dev                      # loudness (EBU R128) for --loudness and --info
  liblzma-dev                         # the chip tests' compressed reference sound
  zlib1g-dev                          # VGZ files (gzip-compressed VGM)
  openttd-openmsx planetblupi-music-midi   # real General MIDI files for the MIDI tests and benchmark
  libgtest-dev libgmock-dev libbenchmark-dev
  man-db                              # the package test opens the installed manual page
  xvfb xdotool imagemagick x11-utils xauth   # tests of the real window
  libncurses-dev                      # the terminal display
  libvterm-dev                        # the terminal display tests read the screen through a terminal emulator
  valgrind                            # the chip's instruction counts (bench/chip/instructions.sh)
  g++-aarch64-linux-gnu qemu-user-static   # the chip and its vector tests built for arm64 and run there
  xz-utils                            # the arm64 tests' reference sound, unpacked at build time
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1; then
  SUDO=(sudo)
elif [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: these packages are missing: ${missing[*]}" >&2
  echo "install-deps: run this script as root, or install sudo" >&2
  exit 1
else
  SUDO=()
fi
apt_updated=false
apt_update() {
  $apt_updated || "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  apt_updated=true
}
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt_update
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Freedoom's WAD, whose General MIDI bank the built-in bank is generated from
# (tools/genmidi; a test checks the committed bank against it). Only the one
# file is needed: the freedoom package itself depends on a Doom engine, so it
# is downloaded, not installed, and the WAD taken from it is put in
# /usr/local/share/games/doom (unless the package is installed already).
wad=freedoom2.wad
wad_dir=/usr/local/share/games/doom
if [ ! -f /usr/share/games/doom/$wad ] && [ ! -f $wad_dir/$wad ]; then
  tmp=$(mktemp -d)
  if ! (cd "$tmp" && apt-get download -q freedoom >/dev/null 2>&1); then
    apt_update
    (cd "$tmp" && apt-get download -q freedoom) || true
  fi
  deb=$(ls "$tmp"/freedoom_*.deb 2>/dev/null | head -1)
  if [ -n "$deb" ] && dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$tmp" ./usr/share/games/doom/$wad; then
    "${SUDO[@]}" install -D -m 644 "$tmp/usr/share/games/doom/$wad" "$wad_dir/$wad"
    echo "install-deps: Freedoom's $wad is in $wad_dir"
  else
    echo "install-deps: could not get Freedoom's $wad; the bank test will skip" >&2
  fi
  rm -rf "$tmp"
fi
