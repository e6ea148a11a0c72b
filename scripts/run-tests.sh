#!/usr/bin/env bash
# Configures, builds and runs the whole CTest suite in both configurations (optimised, and
# sanitized by AddressSanitizer with UndefinedBehaviorSanitizer), then the tests labelled
# threads (the drawing threads' tests) under ThreadSanitizer, which builds those programs
# alone (the tsan presets), and prints "N test cases passed, N failed": GoogleTest's cases,
# counted from the output of each CTest test (a test program, or a shard of one).
# The sanitized run leaves out the tests labelled threads, which ThreadSanitizer's runs.
# Extra arguments go to ctest (for example -L core; the ThreadSanitizer run then runs the
# tests with both labels).
# Warnings are errors when KORVEL_WERROR=ON (.ci/run sets it), or by default when CI=true
# (the CI runner's environment): the CI builds fail on any warning, a developer's build
# reports them and goes on.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
werror=${KORVEL_WERROR:-$([ "${CI:-}" = true ] && echo ON || echo OFF)}
passed=0
failed=0
skipped=0
status=0
unbuilt=""

# Counts GoogleTest's cases in CTest's log of the run ($1): the closing lines of each test's
# output say how many passed, failed and were skipped. A CTest test that CTest lists as
# failed ($2, its LastTestsFailed.log, absent when none failed) with no failing case (a
# crash, a time-out, a leak found at exit, a program that could not be started) counts as
# one failure more. The log's own verdict is not enough: CTest 3.25 writes "Test Passed."
# there for a program it could not find.
# Prints "passed failed skipped failed-runs".
count_cases() {
  awk -v failed_list="$2" '
    BEGIN {
      while ((getline line < failed_list) > 0) {
        sub(/^[0-9]+:/, "", line)
        ctest_failed[line] = 1
      }
    }
    function close_test() {
      if (open && (name in ctest_failed) && case_failed == 0) failed_runs++
      failed += case_failed
      open = 0
    }
    /^[0-9]+\/[0-9]+ Testing: / {
      close_test(); open = 1; case_failed = 0
      name = $0
      sub(/^[0-9]+\/[0-9]+ Testing: /, "", name)
    }
    /^\[  PASSED  \] [0-9]+ tests?\.$/ { passed += $4 }
    /^\[  FAILED  \] [0-9]+ tests?, listed below:$/ { case_failed += $4 }
    /^\[  SKIPPED \] [0-9]+ tests?, listed below:$/ { skipped += $4 }
    END { close_test(); print passed + 0, failed + 0, skipped + 0, failed_runs + 0 }
  ' "$1"
}

for preset in release asan tsan; do
  # ThreadSanitizer runs the tests labelled threads alone; AddressSanitizer runs every test but
  # those, whose thread counts repeat under it what ThreadSanitizer runs (82 s of CPU on two
  # cores: the tile queue's tests 56 s, the captures at every count 23 s), while every other
  # test that draws still drives the queue under it, at the cores the run may use.
  only=()
  [ "$preset" = tsan ] && only=(-L '^threads$')
  [ "$preset" = asan ] && only=(-LE '^threads$')
  echo "=== $preset: configure and build"
  if ! cmake --preset "$preset" -DKORVEL_WERROR="$werror" >/dev/null ||
     ! cmake --build --preset "$preset" -j "$jobs"; then
    echo "=== $preset: build failed"
    status=1
    unbuilt="$unbuilt $preset"
    continue
  fi
  echo "=== $preset: test"
  log="build/$preset/Testing/Temporary/LastTest.log"
  failed_list="build/$preset/Testing/Temporary/LastTestsFailed.log"
  rm -f "$log" "$failed_list"
  ctest --preset "$preset" -j "$jobs" "$@" "${only[@]}"
  rc=$?
  if [ -f "$log" ]; then
    read -r p f s runs < <(count_cases "$log" "$failed_list")
  else
    p=0 f=0 s=0 runs=$([ "$rc" -ne 0 ] && echo 1 || echo 0)
  fi
  echo "=== $preset: $p test cases passed, $f failed, $s skipped"
  [ "$runs" -eq 0 ] ||
    echo "=== $preset: $runs test runs failed with no case failing (a crash, a time-out, a leak or a program not started: above)"
  passed=$((passed + p))
  failed=$((failed + f + runs))
  skipped=$((skipped + s))
  [ "$rc" -ne 0 ] && status=1
done

[ -z "$unbuilt" ] || echo "Not built, so not tested:$unbuilt"
echo "$passed test cases passed, $failed failed ($skipped skipped)"
[ "$failed" -eq 0 ] && [ "$status" -eq 0 ]
