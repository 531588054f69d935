#!/usr/bin/env bash
# Redraws the face art into a temporary folder and compares it byte for byte with the committed art.
set -euo pipefail
generator="$1"
committed="$2"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
"$generator" "$out/face"
diff -r "$committed" "$out/face"
