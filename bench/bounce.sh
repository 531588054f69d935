#!/usr/bin/env bash
# The bounce watcher's cost with a large archive: one tick and one event-batch scan over 10,000 files in
# "Bounced" and 10,000 in "Uploaded", against a plain listing of "Bounced" (medians of interleaved rounds).
# Usage: bench/bounce.sh [build dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
"$build/bench/bench_bounce"
