#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every suite,
# each with its CMake preset (CMakePresets.json):
#   build/dev         the program, the unit, ui and app tests, the end-to-end
#                     tests, then the package tests: the installation and the
#                     Debian package (scripts/package.sh, build/release, whose
#                     build runs beside the tests before them),
#                     checked with lintian, dpkg-deb, desktop-file-validate
#                     and appstreamcli by tests/package_test.sh
#   build/sanitizers  with clang: the unit, ui and app tests under the
#                     address, leak and undefined-behaviour sanitizers (any
#                     report fails), the reader's fuzzer: its corpus
#                     replayed, a short fixed run
#   build/tsan        with clang: every test labelled threads under
#                     ThreadSanitizer (any report fails; tests/tsan.supp
#                     names Qt's frames only)
# The timing of opens is no test: bench/run.sh --menu prints its table.
# Ends with one line "N passed, N failed"; exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test || exit 1

passed=0
failed=0
status=0

# Runs ctest with a test preset (more ctest arguments may follow), its output
# also in LOG.
run_ctest() {
  local log=$1 preset=$2
  shift 2
  ctest --preset "$preset" "$@" </dev/null 2>&1 | tee "$log"
  return "${PIPESTATUS[0]}"
}

# Adds the counts of a ctest LOG to the totals; EXIT is ctest's exit status.
count_ctest() {
  local log=$1 exit=$2
  [ "$exit" -eq 0 ] || status=1
  local line
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    status=1
    return
  fi
  local fails total
  fails=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
  passed=$((passed + total - fails))
  failed=$((failed + fails))
}

# Runs ctest with a test preset (more ctest arguments may follow) and adds
# its counts to the totals.
run_suite() {
  local preset=$1
  shift
  run_ctest "build/$preset/ctest.log" "$preset" "$@"
  count_ctest "build/$preset/ctest.log" $?
}

# Compile jobs: the cores there are, up to 4 (a sanitizer build's compilers
# take over a GB each, beside a test that opens a picture of 8 GB), at least 2.
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
[ "$jobs" -lt 2 ] && jobs=2

# Configures and builds one preset's folder, build/PRESET, with the command
# in front of cmake that follows (none, or nice); says how it went.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
build() {
  local preset=$1 dir=build/$1
  shift
  if ! "$@" cmake --preset "$preset" "${launcher[@]}" >"$dir.configure.log" 2>&1 ||
     ! "$@" cmake --build --preset "$preset" -j"$jobs" >"$dir.build.log" 2>&1; then
    tail -n 60 "$dir.configure.log" "$dir.build.log" 2>/dev/null
    echo "Build failed in $dir" >&2
    return 1
  fi
  echo "Built $dir"
}
# A failed build counts as one failed test.
built() {
  if [ "$1" -ne 0 ]; then
    status=1
    failed=$((failed + 1))
    return 1
  fi
}

# The next build runs beside each test run at the lowest priority: the tests
# wait on their windows and timers much of the time, and the build takes only
# what they leave.
mkdir -p build
build dev
if built $?; then
  build sanitizers nice -n 19 &
  next=$!
  # The package's release build too, made the way the package test will make
  # it (scripts/package.sh), so that the test, run alone after the rest, finds
  # it built; the test still configures, builds and packs it itself.
  nice -n 19 scripts/package.sh >build/release.prebuild.log 2>&1 &
  release=$!
  run_suite dev -LE '^package$'
  wait "$release"
  run_ctest build/dev/package.log dev -L '^package$'
  count_ctest build/dev/package.log $?
else
  build sanitizers &
  next=$!
fi
wait "$next"
if built $?; then
  build tsan nice -n 19 &
  next=$!
  run_suite sanitizers
else
  build tsan &
  next=$!
fi
wait "$next"
# The test preset runs the label threads.
if built $?; then
  run_suite tsan
fi

echo
echo "$passed passed, $failed failed"
[ "$status" -eq 0 ] && [ "$failed" -eq 0 ]
