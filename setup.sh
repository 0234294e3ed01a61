#!/usr/bin/env bash
# Quick start: install what the project needs, build it, and play the demo.
# Without a display or without a sound device the demo is rendered to
# out/demo.wav instead. "./setup.sh --render" always renders.
set -euo pipefail
cd "$(dirname "$0")"

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"

player=./build/app/vozivezivu
demo=examples/demo.rad

have_display() {
  [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1
}

have_sound() {
  local run=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}
  [ -S "$run/pulse/native" ] || [ -S "$run/pipewire-0" ] || ls /dev/snd/pcmC* >/dev/null 2>&1
}

render() {
  mkdir -p out
  "$player" --render=out/demo.wav "$demo"
  echo "$1: the demo was rendered to $(pwd)/out/demo.wav"
}

if [ "${1:-}" = "--render" ]; then
  render "As asked"
elif ! have_display; then
  render "No display here"
elif ! have_sound; then
  render "No sound device here"
else
  echo "Playing $demo: press Escape to stop."
  if ! "$player" "$demo"; then
    render "The demo could not be played live"
  fi
fi
