#!/usr/bin/env bash
# Runs every benchmark program of the optimised build (programs named bench_*).
set -euo pipefail
cd "$(dirname "$0")/.."
found=0
while IFS= read -r prog; do
  found=1
  echo "=== $(basename "$prog")"
  "$prog" "$@"
done < <(find build/release/bench -type f -name 'bench_*' -perm -u+x 2>/dev/null | sort)
[ "$found" -eq 1 ] || echo "No benchmark programs are built yet."
