#!/usr/bin/env bash
# Configures, builds and runs the whole CTest suite in both configurations
# (optimised and sanitized), then prints "N passed, N failed".
# Extra arguments go to ctest (for example -L core).
# Warnings are errors when KORVEL_WERROR=ON (.ci/run sets it), or by default when CI=true
# (the CI runner's environment): the CI builds fail on any warning, a developer's build
# reports them and goes on.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
werror=${KORVEL_WERROR:-$([ "${CI:-}" = true ] && echo ON || echo OFF)}
passed=0
failed=0
status=0

for preset in release asan; do
  echo "=== $preset: configure and build"
  if ! cmake --preset "$preset" -DKORVEL_WERROR="$werror" >/dev/null ||
     ! cmake --build --preset "$preset" -j "$jobs"; then
    echo "=== $preset: build failed"
    status=1
    failed=$((failed + 1))
    continue
  fi
  echo "=== $preset: test"
  log=$(mktemp)
  ctest --preset "$preset" -j "$jobs" "$@" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  # ctest's closing line: "NN% tests passed, F tests failed out of T"
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$line" ]; then
    f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    t=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + t - f))
    failed=$((failed + f))
  elif [ "$rc" -ne 0 ]; then
    failed=$((failed + 1))
  fi
  [ "$rc" -ne 0 ] && status=1
  rm -f "$log"
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$status" -eq 0 ]
