#!/usr/bin/env bash
# The panel's painting cost, in one run:
#  - one full paint of the Full face with its staged file's waveform, against blitting the Full plate alone;
#  - Tavlo Uploader's CPU while its panel is shown and idle (the 15 Hz timer repaints it), in % of one core,
#    on an Xvfb display of its own.
#   bench/panel.sh   (build first: tools/build.sh --target bench_panel_paint bench_empty_window TavloUploader)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVLO_BUILD_DIR:-$root/build}"
work="$(mktemp -d)"
app_pid=""
cleanup()
{
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    stop_peers
    rm -rf "$work"
}
source "$root/tools/peers.sh"
trap cleanup EXIT
start_display

HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" taskset -c 0 "$build/bench/bench_panel_paint" \
    --benchmark_format=json --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_enable_random_interleaving=true >"$work/paint.json"
PYTHONPATH="$root/bench" /usr/bin/python3 - "$work/paint.json" <<'PY'
import sys
from benchjson import median_reader
median_ns = median_reader(sys.argv[1])
paint, floor, raw = (median_ns(n) for n in ("BM_PaintFullFace", "BM_BlitScaledPlate", "BM_BlitFullPlate"))
print("full paint of the Full face with its waveform: %.0f us, %.2f x blitting the resampled plate alone (%.0f us);"
      % (paint / 1e3, paint / floor, floor / 1e3))
print("  stretching the plate picture on every paint instead would cost %.0f us by itself" % (raw / 1e3))
PY

# CPU of one process over 20 s after a 3 s settling time, in % of one core.
cpu_of()
{
    local pid="$1" hz start_ticks end_ticks start_time end_time
    hz="$(getconf CLK_TCK)"
    sleep 3
    start_ticks="$(awk '{ print $14 + $15 }' "/proc/$pid/stat")"; start_time="$(date +%s.%N)"
    sleep 20
    end_ticks="$(awk '{ print $14 + $15 }' "/proc/$pid/stat")"; end_time="$(date +%s.%N)"
    /usr/bin/python3 -c "print('%.2f' % (100.0 * ($end_ticks - $start_ticks) / $hz / ($end_time - $start_time)))"
}

app="$(find "$build/uploader" -type f -name 'Tavlo Uploader' -perm -u+x | head -1)"
mkdir -p "$work/home"
for round in 1 2; do
    HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" "$app" >"$work/app.log" 2>&1 &
    app_pid=$!
    uploader="$(cpu_of "$app_pid")"
    kill "$app_pid"; wait "$app_pid" 2>/dev/null || true; app_pid=""
    "$build/bench/bench_empty_window" 25 &
    app_pid=$!
    empty="$(cpu_of "$app_pid")"
    wait "$app_pid" 2>/dev/null || true; app_pid=""
    echo "round $round: uploader idle with its panel shown ${uploader} % of one core;" \
        "an empty JUCE window repainting at 15 Hz ${empty} %"
done
