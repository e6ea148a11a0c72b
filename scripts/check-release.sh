#!/usr/bin/env bash
# CMake's plain Release build (GCC at -O3, no debug information) of the libraries, the program
# and the tools, with warnings as errors, then the program run from other folders and
# installed. -O3 inlines more than the presets' levels, and GCC 12 raised warnings there that
# no preset's build sees; the tests and the benchmarks are left out (the presets build the
# tests, and their Release build would cost about as much again, docs/conventions.md).
# The build's own link check (scripts/odr-link.sh) runs at its links as in any GCC build.
# Then, headless for three frames: the program from /, the tree's root and an empty folder
# (its Resources/ beside it), and installed by `cmake --install` under a prefix and DESTDIR,
# from an empty folder (its Resources/ in the data folder); each must end with status 0.
# CI (.ci/run) runs it from its copy of the tree under "my prøject/korvel 3d".
# Usage: scripts/check-release.sh (the build goes to build/plain-release).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
build="$PWD/build/plain-release"
echo "=== Release (GCC -O3): the libraries, the program and the tools, warnings as errors"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEL_WERROR=ON \
  -DKORVEL_BUILD_TESTS=OFF -DKORVEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/empty folder"
failed=0
# Runs the program ($1) from the folder ($2) for three frames; its summary line must be its
# only line.
run() {
  local said
  if ! said=$(cd "$2" && KORVEL_PLATFORM=headless KORVEL_CLOCK=fixed:33333 KORVEL_FRAMES=3 \
                "$1" 2>&1) || [ "$(wc -l <<<"$said")" -ne 1 ] || [[ $said != "korvel: 3 frames"* ]]; then
    echo "Release: $1 from $2 failed:" >&2
    echo "$said" >&2
    failed=1
    return 0
  fi
  echo "Release: $1 from $2: $said"
}
for folder in / "$PWD" "$scratch/empty folder"; do
  run "$build/korvel3d" "$folder"
done
prefix="/opt/korvel 3d"
DESTDIR="$scratch/destination" cmake --install "$build" --prefix "$prefix" >/dev/null
run "$scratch/destination$prefix/bin/korvel3d" "$scratch/empty folder"
[ "$failed" -eq 0 ]
