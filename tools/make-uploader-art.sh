#!/usr/bin/env bash
# Regenerates the uploader panel's pictures in resources/uploader from the panel's geometry.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVLO_BUILD_DIR:-$root/build}"
bash "$root/tools/build.sh" --target make_uploader_art
"$build/uploader/make_uploader_art" "$root/resources/uploader"
