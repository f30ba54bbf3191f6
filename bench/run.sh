#!/usr/bin/env bash
# Builds and runs the open benchmark (see docs/performance.md):
#   bench/run.sh [--runs N] [--cold] [NAME...]
# or opens 12 and 64 MP pictures from the program's menu under Xvfb, warm and
# cold, beside the benchmark's limit loop, and prints the table
# (tests/e2e/test_timing.py; about four minutes, more on a busy machine):
#   bench/run.sh --menu [unittest arguments...]
# or saves photo-like and noise pictures as PNG beside Pillow, Qt's writer and
# an uncompressed write (bench/bench_save.cpp):
#   bench/run.sh --save [--runs N] [NAME...]
# or opens a photo-like 48 MP picture as JPEG, PNG, PPM (and WebP and TIFF
# where the build reads them) inside the process beside OpenCV and Pillow
# (bench/bench_decode.cpp):
#   bench/run.sh --decode [--runs N] [--warm | --cold] [NAME...]
# All share the daily build (build/dev, the dev preset) and are never run by
# the tests: figures taken on a busy machine say little.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake --preset dev "${launcher[@]}" >/dev/null
if [ "${1:-}" = --menu ]; then
  shift
  cmake --build --preset dev --target graypeel bench_open -- -j2
  exec python3 tests/e2e/test_timing.py --binary build/dev/graypeel \
    --bench-open build/dev/bench/bench_open "$@"
fi
if [ "${1:-}" = --save ]; then
  shift
  cmake --build --preset dev --target bench_save -- -j2
  exec build/dev/bench/bench_save "$@"
fi
if [ "${1:-}" = --decode ]; then
  shift
  cmake --build --preset dev --target bench_decode -- -j2
  exec build/dev/bench/bench_decode "$@"
fi
cmake --build --preset dev --target bench_open -- -j2
exec build/dev/bench/bench_open "$@"
