#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every suite:
#   build/test      the program, unit, ui and app tests, the end-to-end tests
#                   and the installation (the timing test beside the steps
#                   below, reported at the end)
#   build/release   the Debian package (scripts/package.sh), checked with
#                   lintian, dpkg-deb, desktop-file-validate and appstreamcli
#                   by tests/package_test.sh: one test
#   build/sanitize  with clang: the unit, ui and app tests under the address,
#                   leak and undefined-behaviour sanitizers (any report fails),
#                   the reader's fuzzer: its corpus replayed, a short fixed run
#   build/tsan      with clang: the tests that start threads (graphics, ui and
#                   app suites) under ThreadSanitizer (any report fails;
#                   tests/tsan.supp names Qt's frames only)
# Ends with one line "N passed, N failed"; exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test || exit 1

passed=0
failed=0
status=0

# Runs ctest in a build folder (more ctest arguments may follow), its output
# also in LOG.
run_ctest() {
  local log=$1 dir=$2
  shift 2
  ctest --test-dir "$dir" --output-on-failure -j2 --timeout 900 "$@" </dev/null 2>&1 | tee "$log"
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

# Runs ctest in a build folder (more ctest arguments may follow) and adds its
# counts to the totals.
run_suite() {
  local dir=$1
  shift
  run_ctest "$dir/ctest.log" "$dir" "$@"
  count_ctest "$dir/ctest.log" $?
}

# Configures and builds one folder (only the targets in $targets, when set);
# a failure counts as one failed test.
build() {
  local dir=$1
  shift
  if ! cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir.configure.log" 2>&1 ||
     ! cmake --build "$dir" -j2 ${targets:+--target $targets} >"$dir.build.log" 2>&1; then
    tail -n 60 "$dir.configure.log" "$dir.build.log" 2>/dev/null
    echo "Build failed in $dir" >&2
    status=1
    failed=$((failed + 1))
    return 1
  fi
  echo "Built $dir"
}

mkdir -p build
timing=
if build build/test; then
  # The timing test spends most of its four minutes waiting (each cold run
  # follows a 6-second pause, see tests/e2e/test_timing.py): it runs beside
  # everything after it and is collected at the end. Its table is then taken
  # on a busy machine; the figures that count come from a run on an idle one
  # (docs/performance.md).
  # -V: the table it prints is shown with the rest at the end.
  run_ctest build/test/timing.log build/test -R '^e2e_timing$' -V >/dev/null &
  timing=$!
  run_suite build/test -E '^e2e_timing$'
fi
echo "Package test (tests/package_test.sh)"
if tests/package_test.sh </dev/null; then
  passed=$((passed + 1))
else
  status=1
  failed=$((failed + 1))
fi
# The sanitizer builds compile the sources once more: with precompiled headers.
if CC=clang-14 CXX=clang++-14 build build/sanitize -DGRAYPEEL_FUZZ=ON -DGRAYPEEL_BENCH=OFF \
  -DGRAYPEEL_PCH=ON; then
  run_suite build/sanitize
fi
# Every test that starts a thread: the reader's two-thread rows, the prepared
# rows, the threaded conversion, the open dialog's preview workers, the
# page-size choice faulted in from two threads. Only the files that hold them
# are built.
tsan_tests='FreshPages|ParallelRows|TwoThreads|SecondReadThread|PreparedRows|ThreadedConvert|OpenDialog|TypedPath|ModalWindows|RealDialogs|BmpFileTest'
if targets="graphics_tests ui_tests app_tests" CC=clang-14 CXX=clang++-14 \
  build build/tsan -DGRAYPEEL_TSAN=ON -DGRAYPEEL_BENCH=OFF -DGRAYPEEL_PCH=ON \
  "-DGRAYPEEL_ONLY_TESTS=$tsan_tests"; then
  run_suite build/tsan -R "$tsan_tests"
fi

if [ -n "$timing" ]; then
  wait "$timing"
  timing_exit=$?
  cat build/test/timing.log
  count_ctest build/test/timing.log "$timing_exit"
fi

echo
echo "$passed passed, $failed failed"
[ "$status" -eq 0 ] && [ "$failed" -eq 0 ]
