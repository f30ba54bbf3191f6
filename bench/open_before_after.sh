#!/usr/bin/env bash
# The program's open of one picture before and after a change, in one run:
#   bench/open_before_after.sh [--pairs N] [--runs R] [--state warm|cold] [--picture NAME] COMMIT
# builds bench_open of COMMIT (its own sources and harness, extracted into
# build/before-COMMIT) and of this worktree (build/dev), then runs the two in
# turn N times (default 7; the order swapped every pair), each
# `bench_open --runs R --STATE --no-4k NAME` (default 3 runs, warm,
# "24-bit 64 MP"), and prints each invocation's median of "ours" and the
# 2-thread 2 MiB limit beside it (the machine's own drift), then the medians
# over the pairs and the median of the pairs' after / before ratios.
# A machine others build on drifts: compare only figures of one run.
set -euo pipefail
cd "$(dirname "$0")/.."

pairs=7 runs=3 state=warm picture="24-bit 64 MP"
while [ $# -gt 1 ]; do
  case "$1" in
    --pairs) pairs=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --state) state=$2; shift 2 ;;
    --picture) picture=$2; shift 2 ;;
    *) break ;;
  esac
done
commit=$(git rev-parse --short "${1:?the commit before the change}")
before=build/before-$commit

if [ ! -x "$before/build/dev/bench/bench_open" ]; then
  mkdir -p "$before"
  git archive "$commit" | tar -x -C "$before"
  (cd "$before" && cmake --preset dev >/dev/null && cmake --build --preset dev --target bench_open -- -j6)
fi
cmake --preset dev >/dev/null
cmake --build --preset dev --target bench_open -- -j6

# "ours" and "limit 2T 2M" of the picture's row in the first table.
one() {
  "$1" --runs "$runs" "--$state" --no-4k "$picture" 2> >(grep -v XDG_RUNTIME_DIR >&2) |
    awk -F'|' -v name=" $picture " '$2 == name { print $3 + 0, $6 + 0; exit }'
}

echo "load at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| pair | before: ours | before: limit 2T 2M | after: ours | after: limit 2T 2M | after / before |"
echo "|---|---:|---:|---:|---:|---:|"
results=()
for ((i = 1; i <= pairs; i++)); do
  if ((i % 2)); then
    b=$(one "$before/build/dev/bench/bench_open")
    a=$(one build/dev/bench/bench_open)
  else
    a=$(one build/dev/bench/bench_open)
    b=$(one "$before/build/dev/bench/bench_open")
  fi
  read -r bo bl <<<"$b"
  read -r ao al <<<"$a"
  echo "| $i | $bo | $bl | $ao | $al | $(awk -v a="$ao" -v b="$bo" 'BEGIN { printf "%.3f", a / b }') |"
  results+=("$bo $bl $ao $al")
done
printf '%s\n' "${results[@]}" | python3 -c '
import statistics, sys
rows = [list(map(float, line.split())) for line in sys.stdin]
col = lambda k: statistics.median(r[k] for r in rows)
ratio = statistics.median(r[2] / r[0] for r in rows)
print(f"| median | {col(0):.1f} | {col(1):.1f} | {col(2):.1f} | {col(3):.1f} | {ratio:.3f} |")'
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
