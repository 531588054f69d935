#!/usr/bin/env bash
# The panel's painting cost, in one run:
#  - one full paint of the Full face with its staged file's waveform, against blitting the Full plate alone;
#  - Tavlo Uploader's CPU while its panel is shown and idle (the 15 Hz timer repaints it), in % of one core,
#    on an Xvfb display of its own.
#   bench/panel.sh   (build first: tools/build.sh --target bench_panel_paint TavloUploader)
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
paint, blit = median_ns("BM_PaintFullFace"), median_ns("BM_BlitFullPlate")
print("full paint of the Full face with its waveform: %.0f us, %.2f x blitting the plate alone (%.0f us)"
      % (paint / 1e3, paint / blit, blit / 1e3))
PY

app="$(find "$build/uploader" -type f -name 'Tavlo Uploader' -perm -u+x | head -1)"
mkdir -p "$work/home"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" "$app" >"$work/app.log" 2>&1 &
app_pid=$!
ticks() { awk '{ print $14 + $15 }' "/proc/$app_pid/stat"; }
sleep 3
hz="$(getconf CLK_TCK)"
start_ticks="$(ticks)"; start_time="$(date +%s.%N)"
sleep 20
end_ticks="$(ticks)"; end_time="$(date +%s.%N)"
/usr/bin/python3 -c "
ticks, hz, seconds = $end_ticks - $start_ticks, $hz, $end_time - $start_time
print('uploader idle with its panel shown: %.2f %% of one core over %.0f s' % (100.0 * ticks / hz / seconds, seconds))"
