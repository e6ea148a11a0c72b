#!/usr/bin/env bash
# Checks that every C++ file of the tree (git ls-files '*.cpp' '*.h') is as the formatter
# leaves it, changing nothing. Usage: scripts/check-format.sh [clang-format binary]
# (the Makefile passes the pinned version). Prints the files that differ and fails;
# `make format` rewrites them.
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=${1:-clang-format-14}
if ! command -v "$formatter" >/dev/null 2>&1; then
  echo "$formatter not found (scripts/setup-deps.sh installs it)." >&2
  exit 1
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if git ls-files -z '*.cpp' '*.h' | xargs -0 -r "$formatter" --dry-run --Werror 2>"$log"; then
  echo "Formatting: every file as $formatter leaves it."
  exit 0
fi
# The formatter reports each difference as FILE:LINE:COL: error: ...; anything else is a
# failure of its own (a bad .clang-format, an unreadable file) and is shown whole.
files=$(grep -oE '^[^:]+:[0-9]+:[0-9]+: error: code should be clang-formatted' "$log" |
        cut -d: -f1 | sort -u || true)
if [ -z "$files" ]; then
  cat "$log" >&2
  echo "Formatting: $formatter failed." >&2
  exit 1
fi
echo "Formatting: $(wc -l <<<"$files") file(s) differ from what $formatter writes" \
     "(make format rewrites them):" >&2
sed 's/^/  /' <<<"$files" >&2
exit 1
