#!/usr/bin/env bash
# Builds and runs the open benchmark (see docs/performance.md):
#   bench/run.sh [--runs N] [--cold] [NAME...]
# It shares the test build (build/test, the normal build of scripts/test.sh)
# and is never run by the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/test --target bench_open -- -j2
exec build/test/bench/bench_open "$@"
