#!/usr/bin/env bash
# The test files and the benchmarks compiled each on its own by clang, front end only: a
# test file that compiles only inside its unity batch fails (the test programs are the only
# unity builds), and so do a benchmark that no longer compiles (no build of make test
# builds them) and any clang warning in either. Configures build/clang-check (the
# `clang-check` preset, no unity batches; nothing is built there) and runs
# scripts/check-compile.py over it; extra arguments are more source folders to check
# (for example `scripts/check-compile.sh engine app`, by hand: CI checks tests and bench
# only).
# Warnings are errors when KORVEL_WERROR=ON, or by default when CI=true, as in
# scripts/run-tests.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
werror=${KORVEL_WERROR:-$([ "${CI:-}" = true ] && echo ON || echo OFF)}
echo "=== clang: the test files and the benchmarks compiled alone, front end only"
cmake --preset clang-check -DKORVEL_WERROR="$werror" >/dev/null
python3 scripts/check-compile.py build/clang-check "$jobs" tests bench "$@"
