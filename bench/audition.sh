#!/usr/bin/env bash
# The audition's read path, each figure against its floor in one run, interleaved A B B A, on one core, CPU time:
# a 512-frame stereo block from the uploader's FFmpeg reader (MP3 and AAC in MP4, 44.1 kHz) against the same file
# decoded by FFmpeg's libraries called directly (the floor: demux, decode and convert to floats, nothing else),
# read in order and right after a random seek; and each as a share of the block's own playing time (11.6 ms), the
# audio thread's budget.
# Leaves out: opening the file (once per staged file, off the audio thread).
#   bench/audition.sh   (build first: tools/build.sh --target bench_audition)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVLO_BUILD_DIR:-$root/build}/bench"
core="${TAVLO_BENCH_CORE:-1}"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT

tone="aevalsrc=0.5*sin(2*PI*440*t):s=44100:d=20"
ffmpeg -v error -f lavfi -i "$tone" -ac 2 -c:a libmp3lame -b:a 192k "$dir/tone.mp3"
ffmpeg -v error -f lavfi -i "$tone" -ac 2 -c:a aac -b:a 192k "$dir/tone.m4a"

TAVLO_AUDITION_DIR="$dir" taskset -c "$core" "$build/bench_audition" >"$dir/out"

PYTHONPATH="$root/bench" /usr/bin/python3 - "$dir/out" <<'PY'
import statistics, sys
from pairs import finish, read_pairs, report
budget_us = 512 / 44100 * 1e6
for name, (figure, floor) in read_pairs(sys.argv[1]).items():
    report("512-frame block, " + name[:name.rindex(" (")], figure, floor, unit="us", fmt="%.1f",
           floor_name="a plain FFmpeg decode")
    print("  %.4f of the block's playing time (11.6 ms)" % (statistics.median(figure) / budget_us))
finish()
PY
