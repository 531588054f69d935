#!/usr/bin/env bash
# Configures and builds everything once, in build/, with the endpoints pointed at the local stand-in.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVLO_BUILD_DIR:-$root/build}"
standin="http://127.0.0.1:${TAVLO_STANDIN_PORT:-47780}"
export CCACHE_SLOPPINESS=time_macros CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -G Ninja "${launcher[@]}" \
    -DTAVLO_API_BASE="$standin" -DTAVLO_WEB_BASE="$standin" -DTAVLO_AUTH_BASE="$standin" \
    -DTAVLO_RELAY_HOST="localhost:${TAVLO_RELAY_PORT:-47781}" >/dev/null
cmake --build "$build" "$@"
