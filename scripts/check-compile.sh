#!/usr/bin/env bash
# Every C++ file of the tree (libraries, tools, tests, benchmarks) compiled on its own by
# clang, front end only: a test file that compiles only inside its unity batch fails, and
# so does any clang warning. Configures build/clang-check (the `clang-check` preset, no
# unity batches; nothing is built there) and runs scripts/check-compile.py over it.
# Warnings are errors when KORVEL_WERROR=ON, or by default when CI=true, as in
# scripts/run-tests.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
werror=${KORVEL_WERROR:-$([ "${CI:-}" = true ] && echo ON || echo OFF)}
echo "=== clang: every file compiled alone, front end only"
cmake --preset clang-check -DKORVEL_WERROR="$werror" >/dev/null
python3 scripts/check-compile.py build/clang-check "$jobs"
