#!/usr/bin/env bash
# Runs every benchmark program of the optimised build (programs named bench_*). Arguments go
# to the Google Benchmark programs; bench_platform_raster, which takes options of its own and
# none of the library's (it would refuse them), runs with its defaults: run it by hand for
# its options (--help lists them).
set -euo pipefail
cd "$(dirname "$0")/.."
# Each program runs pinned to one core (the last this shell may use, or KORVEL_BENCH_CPU)
# when taskset is there, so that its figures do not wander between cores.
pin=()
if command -v taskset >/dev/null 2>&1; then
  cpu=${KORVEL_BENCH_CPU:-$(awk '/^Cpus_allowed_list/ {n = split($2, a, /[,-]/); print a[n]}' /proc/self/status)}
  pin=(taskset -c "$cpu")
else
  echo "taskset not found: the benchmarks run unpinned."
fi
found=0
while IFS= read -r prog; do
  found=1
  name=$(basename "$prog")
  echo "=== $name${pin[*]:+ (${pin[*]})}"
  if [ "$name" = bench_platform_raster ]; then
    "${pin[@]}" "$prog"
  else
    "${pin[@]}" "$prog" "$@"
  fi
done < <(find build/release/bench -type f -name 'bench_*' -perm -u+x 2>/dev/null | sort)
[ "$found" -eq 1 ] || echo "No benchmark programs are built yet."
