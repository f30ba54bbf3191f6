#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh run
cmake -S . -B build/app -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGRAYPEEL_TESTS=OFF \
  -DGRAYPEEL_BENCH=OFF >/dev/null
cmake --build build/app --target graypeel

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "Start it on a virtual screen instead, for example:" >&2
  echo "  apt-get install -y xvfb && xvfb-run -a -s '-screen 0 1280x1024x24' build/app/graypeel" >&2
  exit 1
fi
exec build/app/graypeel
