#!/usr/bin/env bash
# The receiver's editor on the host's message thread, compared in one run (interleaved repetitions, medians):
#  - opening the editor to its first paint against opening JUCE's generic editor for the same processor;
#  - one paint of the playing face against blitting the composed picture alone;
#  - the message thread's time per second in the face's 30 Hz timer while playing (tick and repaint).
#   bench/face.sh   (build first: tools/build.sh --target bench_face)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVLO_BUILD_DIR:-$root/build}/bench"
export AVAHI_COMPAT_NOWARN=1 QUORVEL_FACE_ART_DIR="$root/resources/face"
source "$root/tools/peers.sh"
out="$(mktemp)"
trap 'rm -f "$out"; stop_peers' EXIT
start_display

"$build/bench_face" --benchmark_format=json --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true >"$out"

PYTHONPATH="$root/bench" /usr/bin/python3 - "$out" <<'PY'
import sys
from benchjson import median_reader
median_ns = median_reader(sys.argv[1])
ours, generic = median_ns("BM_OpenReceiverEditor"), median_ns("BM_OpenGenericEditor")
print("open to first paint: receiver editor %.2f x JUCE's generic editor (%.0f us against %.0f us)"
      % (ours / generic, ours / 1e3, generic / 1e3))
paint, blit = median_ns("BM_PaintPlayingFace"), median_ns("BM_BlitComposedPicture")
print("one paint of the playing face: %.1f x blitting the composed picture alone (%.0f us against %.0f us)"
      % (paint / blit, paint / 1e3, blit / 1e3))
tick = median_ns("BM_PlayingTimerTick")
print("face timer while playing: %.1f ms of the message thread per second (%.2f %%), 30 ticks with their repaints"
      % (30 * tick / 1e6, 100 * 30 * tick / 1e9))
PY
