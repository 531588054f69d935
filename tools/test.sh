#!/usr/bin/env bash
# Installs every package, builds once, starts the shared test peers (display, audio sink) and runs
# every test suite in parallel.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/install-deps.sh"
bash "$root/tools/build.sh"
source "$root/tools/peers.sh"
start_display
start_audio_sink
trap stop_peers EXIT
cd "$root/build"
ctest --output-on-failure -j "$(nproc)" "$@"
