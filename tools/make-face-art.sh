#!/usr/bin/env bash
# Redraws the receiver's face art into resources/face. Running it again writes the same bytes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVLO_BUILD_DIR:-$root/build}"
bash "$root/tools/build.sh" --target tavlo_face_art
rm -rf "$root/resources/face"
"$build/tools/tavlo_face_art" "$root/resources/face"
