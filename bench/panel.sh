#!/usr/bin/env bash
# The panel's painting cost, each figure against its floor in one run, interleaved A B B A, on one core, CPU time:
#  - one full paint of the Full face with its staged file's waveform, against blitting the Full plate picture,
#    already resampled to the panel's pixels, alone;
#  - stretching the plate picture on every paint (what the panel's cache saves), against the same blit.
# Leaves out: the window's own work and the 15 Hz timer; the uploader's CPU with its panel shown is measured by
# bench/idle.sh.
#   bench/panel.sh   (build first: tools/build.sh --target bench_panel_paint)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVLO_BUILD_DIR:-$root/build}"
core="${TAVLO_BENCH_CORE:-1}"
work="$(mktemp -d)"
cleanup()
{
    stop_peers
    rm -rf "$work"
}
source "$root/tools/peers.sh"
trap cleanup EXIT
start_display

HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" taskset -c "$core" "$build/bench/bench_panel_paint" \
    >"$work/paint.out"
PYTHONPATH="$root/bench" /usr/bin/python3 - "$work/paint.out" <<'PY'
import sys
from pairs import finish, read_pairs, report
pairs = read_pairs(sys.argv[1])
report("full paint of the Full face with its waveform", *pairs["full paint of the Full face with its waveform (us)"],
       unit="us", floor_name="blitting the resampled plate")
report("stretching the plate picture on every paint", *pairs["stretching the plate picture on every paint (us)"],
       unit="us", floor_name="blitting the resampled plate")
finish()
PY
