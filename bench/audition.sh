#!/usr/bin/env bash
# The audition's read path, compared in one run: a 512-frame stereo block from the FFmpeg reader (MP3 and AAC
# in MP4, 44.1 kHz) against JUCE's WAV reader of the same tone, read in order and right after a random seek;
# and each against the block's own playing time (11.6 ms), the audio thread's budget.
#   bench/audition.sh   (build first: tools/build.sh --target bench_audition)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVLO_BUILD_DIR:-$root/build}/bench"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT

tone="aevalsrc=0.5*sin(2*PI*440*t):s=44100:d=20"
ffmpeg -v error -f lavfi -i "$tone" -ac 2 -c:a pcm_s16le "$dir/tone.wav"
ffmpeg -v error -f lavfi -i "$tone" -ac 2 -c:a libmp3lame -b:a 192k "$dir/tone.mp3"
ffmpeg -v error -f lavfi -i "$tone" -ac 2 -c:a aac -b:a 192k "$dir/tone.m4a"

TAVLO_AUDITION_DIR="$dir" taskset -c 0 "$build/bench_audition" --benchmark_format=json \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true >"$dir/out.json"

PYTHONPATH="$root/bench" /usr/bin/python3 - "$dir/out.json" <<'PY'
import sys
from benchjson import median_reader
median_ns = median_reader(sys.argv[1])
budget = 512 / 44100 * 1e9
for kind in ("sequentialBlocks", "blockAfterSeek"):
    wav = median_ns(kind + "/wav")
    print("%s (512 frames):" % ("in order" if kind == "sequentialBlocks" else "after a seek"))
    for fmt in ("wav", "mp3", "m4a"):
        t = median_ns("%s/%s" % (kind, fmt))
        print("  %-4s %6.2f x the WAV reader   %.4f of the block's playing time" % (fmt, t / wav, t / budget))
PY
