#!/usr/bin/env bash
# Checks every C++ file of the project against .clang-format: prints the files whose formatting differs and fails
# when there is one. `clang-format -i <file>` formats one.
#   tools/check-format.sh
set -euo pipefail
cd "$(dirname "$0")/.."
differing="$(git ls-files -z -- '*.cpp' '*.h' |
    xargs -0 -n 16 -P "$(nproc)" sh -c 'for f; do clang-format --style=file "$f" | cmp -s - "$f" || echo "$f"; done' sh |
    sort)"
if [ -n "$differing" ]; then
    echo "Formatted differently from .clang-format (clang-format -i <file>):" >&2
    echo "$differing" | sed 's/^/  /' >&2
    exit 1
fi
echo "Formatting: every C++ file matches .clang-format"
