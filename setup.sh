#!/usr/bin/env bash
# Quick start: install what the project needs, build it, and play the demo.
# With no display or no sound device the demo is rendered to a file instead.
set -euo pipefail
cd "$(dirname "$0")"

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"

if [ -n "${DISPLAY:-}" ] && [ "${1:-}" != "--render" ]; then
  echo "Playing examples/demo.rad: press Escape to stop."
  exec ./build/app/vozivezivu examples/demo.rad
else
  mkdir -p out
  ./build/app/vozivezivu --render=out/demo.wav examples/demo.rad
  echo "No display here: the demo was rendered to $(pwd)/out/demo.wav"
fi
