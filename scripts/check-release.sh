#!/usr/bin/env bash
# The Release check: the libraries, the program and the tools at GCC's Release level (-O3),
# with warnings as errors, then the program run from other folders and installed. -O3
# inlines more than lower levels, and GCC 12 raised warnings there in the standard library's
# copies that -O2 never shows. The optimised preset builds at -O3 (CMakePresets.json), so the
# check runs on its build (build/release, made by `make test` before it in CI; built here
# when missing or stale) rather than compiling the tree a fourth time; what it adds is the
# runs. The build's own link check (scripts/odr-link.sh) runs at its links as in any GCC
# build.
# Then, headless for three frames: the program from /, the tree's root and an empty folder
# (its Resources/ beside it), and installed by `cmake --install` under a prefix and DESTDIR,
# from an empty folder (its Resources/ in the data folder); each must end with status 0.
# The build folder is the user's: after the build, the check leaves its files as they were.
# `cmake --install` writes its record of what it installed, install_manifest.txt, there (the
# list `xargs rm < install_manifest.txt` uninstalls by): the user's record is set aside under
# another name in the same folder and renamed back after the install, the install's own
# removed, and the check compares the folder's files (names, sizes, times, modes) with those it
# found after the build.
# CI (.ci/run) runs it from its copy of the tree under "my prøject/korvel 3d".
# Usage: scripts/check-release.sh
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
build="$PWD/build/release"
echo "=== Release (GCC -O3, the optimised preset): the libraries, the program and the tools, warnings as errors"
cmake --preset release -DKORVEL_WERROR=ON >/dev/null
cmake --build --preset release -j "$jobs" --target korvel3d korvel_resgen korvel_soak resources

scratch=$(mktemp -d)
manifest="$build/install_manifest.txt"
kept="$build/.install_manifest.txt.check-release-$$"
installing=0
# Puts the user's install record back, or removes the install's where there was none; at the
# exit too, whatever failed.
restore_manifest() {
  if [ -e "$kept" ] || [ -L "$kept" ]; then
    mv -f "$kept" "$manifest"
  elif [ "$installing" -eq 1 ]; then
    rm -f "$manifest"
  fi
  installing=0
}
trap 'restore_manifest; rm -rf "$scratch"' EXIT
# The build folder's files, one line each; folders by name alone, since a rename inside
# changes their times.
files_of_build() {
  find "$build" \( -type d -printf '%P/\n' \) -o -printf '%P %y %s %T@ %m %l\n' | LC_ALL=C sort
}
files_of_build >"$scratch/files before"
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
if [ -e "$manifest" ] || [ -L "$manifest" ]; then
  mv "$manifest" "$kept"
fi
installing=1
DESTDIR="$scratch/destination" cmake --install "$build" --prefix "$prefix" >/dev/null
restore_manifest
run "$scratch/destination$prefix/bin/korvel3d" "$scratch/empty folder"
files_of_build >"$scratch/files after"
if ! diff "$scratch/files before" "$scratch/files after" >"$scratch/files changed"; then
  echo "Release: the check changed files of $build (before <, after >):" >&2
  cat "$scratch/files changed" >&2
  failed=1
fi
[ "$failed" -eq 0 ]
