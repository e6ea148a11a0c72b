#!/usr/bin/env bash
# The files that no build compiles alone, each compiled on its own by clang, front end
# only: the test files that sit in a unity batch after its first (one that compiles only
# inside its batch fails; the other test files are compiled alone by both builds of make
# test) and the benchmarks (no build of make test builds them), with any clang warning in
# them.
# Configures build/clang-check (the `clang-check` preset, with the builds' unity batches;
# nothing is built there) and runs scripts/check-compile.py over it; extra arguments are
# more source folders to check (for example `scripts/check-compile.sh engine app`, by hand:
# CI checks tests and bench only).
# Warnings are errors when KORVEL_WERROR=ON, or by default when CI=true, as in
# scripts/run-tests.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
werror=${KORVEL_WERROR:-$([ "${CI:-}" = true ] && echo ON || echo OFF)}
echo "=== clang: the test files inside unity batches and the benchmarks compiled alone, front end only"
cmake --preset clang-check -DKORVEL_WERROR="$werror" >/dev/null
python3 scripts/check-compile.py build/clang-check "$jobs" tests bench "$@"
