#!/usr/bin/env bash
# The uploader's idle cost in the tray, on a private Xvfb with a tray host: its CPU share (of one core) while
# the panel is hidden and while it is shown and idle, against an empty JUCE application with the same kind of
# window and no timers, in the same state. Interleaved repetitions; medians.
#   bench/idle.sh [seconds per measurement, default 10] [repetitions, default 3]
#   (build first: tools/build.sh --target TavloUploader bench_empty_window_app)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVLO_BUILD_DIR:-$root/build}"
seconds="${1:-10}"
reps="${2:-3}"
app="$(find "$build/uploader/TavloUploader_artefacts" -type f -name 'Tavlo Uploader' -perm -u+x -print -quit)"
empty="$build/bench/bench_empty_window_app"
work="$(mktemp -d /tmp/tavlo-idle.XXXXXX)"
pids=()
n=""
cleanup()
{
    for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
    [ -n "$n" ] && rm -f "/tmp/.X11-unix/X$n" "/tmp/.X$n-lock"
    rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=../tools/peers.sh
source "$root/tools/peers.sh"
rmdir "$peers_dir"
start_private_display 140 /dev/null "$work/xvfb.pid"
pids+=("$(cat "$work/xvfb.pid")")
n="${DISPLAY#:}"
# The tray host's strip at the top is kept free of windows, as a window manager publishes it.
xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA 0,24,1280,776
trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
pids+=($!)

# A user who has seen the intro and is signed out, without a bounce folder set: the uploader starts in the tray.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime" QUORVEL_SETTINGS_NS=idle
mkdir -p "$XDG_CONFIG_HOME/PalisorAudio-idle" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
music="$work/music/tavlo"; mkdir -p "$music"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="introSeen" val="1"/>\n  <VALUE name="bounceFolder" val="%s"/>\n</PROPERTIES>\n' \
    "$music" >"$XDG_CONFIG_HOME/PalisorAudio-idle/Quorvel.settings"

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# The share of one core that the process used over the measurement, in percent.
share() # share <pid>
{
    local hz before after
    hz="$(getconf CLK_TCK)"
    before="$(ticks "$1")"; sleep "$seconds"; after="$(ticks "$1")"
    echo "$before $after $hz $seconds" | awk '{printf "%.3f\n", 100 * ($2 - $1) / $3 / $4}'
}
panel_shown() { [ -n "$(xdotool search --onlyvisible --name '^Tavlo Uploader$' 2>/dev/null)" ]; }

"$app" >"$work/uploader.log" 2>&1 &
uploader=$!; pids+=("$uploader")
until grep -q '^intro:' "$work/uploader.log"; do sleep 0.05; done
icon=""
until [ -n "$icon" ]; do icon="$(xdotool search --onlyvisible --pid "$uploader" 2>/dev/null | head -1)"; sleep 0.05; done
sleep 2

for state in hidden shown; do
    "$empty" "$state" >/dev/null 2>&1 &
    eval "empty_$state=$!"; pids+=($!)
done
sleep 2

results="$work/results"
for rep in $(seq "$reps"); do
    panel_shown && xdotool mousemove --window "$icon" 11 11 click 1
    while panel_shown; do sleep 0.05; done
    sleep 1
    echo "uploader_hidden $(share "$uploader")" >>"$results"
    echo "empty_hidden $(share "$empty_hidden")" >>"$results"
    xdotool mousemove --window "$icon" 11 11 click 1
    until panel_shown; do sleep 0.05; done
    sleep 1
    echo "uploader_shown $(share "$uploader")" >>"$results"
    echo "empty_shown $(share "$empty_shown")" >>"$results"
done

/usr/bin/python3 - "$results" "$seconds" "$reps" <<'PY'
import statistics, sys
values = {}
for line in open(sys.argv[1]):
    name, share = line.split()
    values.setdefault(name, []).append(float(share))
med = {k: statistics.median(v) for k, v in values.items()}
print("CPU share of one core, medians of %s interleaved %s s measurements:" % (sys.argv[3], sys.argv[2]))
for state in ("hidden", "shown"):
    u, e = med["uploader_" + state], med["empty_" + state]
    ratio = "%.1f x" % (u / e) if e > 0 else "(floor measured 0)"
    print("  panel %-6s  uploader %6.3f %%   empty JUCE window app %6.3f %%   ratio %s" % (state, u, e, ratio))
PY
