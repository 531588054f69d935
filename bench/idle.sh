#!/usr/bin/env bash
# The uploader's idle cost in the tray, on a private Xvfb with a tray host: its CPU share (of one core) while
# the panel is hidden and while it is shown and idle, against an empty JUCE application with the same windows (a
# tray icon, and the panel's kind of window off the desktop or shown) and no timers, in the same state. Both idle
# applications run all along, so each pair is measured over one window of time, its counters read in alternating
# order (A B ... B A, then B A ... A B): the machine's other work and the hypervisor's pauses fall on both alike.
# At least five pairs per state; CPU is the sum of every thread's time on the CPU from
# /proc/<pid>/task/*/schedstat (nanoseconds), not tick counts, and wakeups the sum of the times its threads were
# run (a timer's cost that does not drown in the machine's load).
# Leaves out: the X server's and the tray host's own work on the applications' behalf.
#   bench/idle.sh [seconds per measurement, default 20] [pairs, default 7]
#   (TAVLO_BENCH_CORE: the core both run on, default the last)
#   (build first: tools/build.sh --target TavloUploader bench_empty_window_app)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVLO_BUILD_DIR:-$root/build}"
seconds="${1:-20}"
pairs="${2:-7}"
app="$(find "$build/uploader/TavloUploader_artefacts" -type f -name 'Tavlo Uploader' -perm -u+x -print -quit)"
empty="$build/bench/bench_empty_window_app"
work="$(mktemp -d /tmp/tavlo-idle.XXXXXX)"
pids=()
n=""
cleanup()
{
    end_processes "${pids[@]}"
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

# A user who has seen the intro and is signed out, with an empty bounce folder: the uploader starts in the tray.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime" QUORVEL_SETTINGS_NS=idle
mkdir -p "$XDG_CONFIG_HOME/PalisorAudio-idle" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
music="$work/music/tavlo"; mkdir -p "$music"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="introSeen" val="1"/>\n  <VALUE name="bounceFolder" val="%s"/>\n</PROPERTIES>\n' \
    "$music" >"$XDG_CONFIG_HOME/PalisorAudio-idle/Quorvel.settings"

# Nanoseconds on the CPU and times run (wakeups) of every thread of the process so far.
cpu_and_runs() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ ns += $1; runs += $3 } END { printf "%.0f %.0f\n", ns, runs }'; }
# Each process's share of one core over the same window, in percent, and its threads' wakeups a second:
# "<first's share> <first's wakeups> <second's share> <second's wakeups>".
shares_over_one_window() # shares_over_one_window <first pid> <second pid>
{
    local first_before second_before first_after second_after wall_before wall_after
    first_before="$(cpu_and_runs "$1")"; second_before="$(cpu_and_runs "$2")"; wall_before="$(date +%s%N)"
    sleep "$seconds"
    wall_after="$(date +%s%N)"; second_after="$(cpu_and_runs "$2")"; first_after="$(cpu_and_runs "$1")"
    echo "$first_before $first_after $second_before $second_after $wall_before $wall_after" |
        awk '{ wall = $10 - $9; printf "%.4f %.1f %.4f %.1f\n", 100 * ($3 - $1) / wall, ($4 - $2) * 1e9 / wall,
                                                                100 * ($7 - $5) / wall, ($8 - $6) * 1e9 / wall }'
}
panel_shown() { [ -n "$(xdotool search --onlyvisible --name '^Tavlo Uploader$' 2>/dev/null)" ]; }

# Uploader and floors run on one core: where the scheduler puts an idle program's threads (its timer thread
# waking the message thread on the same core or on another) changes its CPU by a fifth for as long as it runs.
core="${TAVLO_BENCH_CORE:-$(($(nproc) - 1))}"
taskset -c "$core" "$app" >"$work/uploader.log" 2>&1 &
uploader=$!; pids+=("$uploader")
# Started once its tray icon shows (the trace that would say so is off: its watchdog would add wakeups).
icon=""
until [ -n "$icon" ]; do icon="$(xdotool search --onlyvisible --pid "$uploader" 2>/dev/null | head -1 || true)"; sleep 0.05; done
sleep 2

for state in hidden shown; do
    taskset -c "$core" "$empty" "$state" >/dev/null 2>&1 &
    eval "empty_$state=$!"; pids+=($!)
done
sleep 2

results="$work/results"
# The pointer then rests on the bare desktop, away from the icon and the panel: over the icon the uploader shows
# its tooltip, whose window asks the server where the pointer is eight times a second (the floor has none).
set_panel() # set_panel hidden|shown
{
    if [ "$1" = hidden ]; then
        panel_shown && xdotool mousemove --window "$icon" 11 11 click 1
        while panel_shown; do sleep 0.05; done
    else
        panel_shown || xdotool mousemove --window "$icon" 11 11 click 1
        until panel_shown; do sleep 0.05; done
    fi
    xdotool mousemove 40 700
    sleep 1
}
for state in hidden shown; do
    set_panel "$state"
    floor_pid="$(eval echo "\$empty_$state")"
    for i in $(seq "$pairs"); do
        if [ $((i % 2)) = 1 ]; then
            read -r us uw fs fw <<<"$(shares_over_one_window "$uploader" "$floor_pid")"
        else
            read -r fs fw us uw <<<"$(shares_over_one_window "$floor_pid" "$uploader")"
        fi
        echo "$state $us $uw $fs $fw" >>"$results"
    done
done

PYTHONPATH="$root/bench" /usr/bin/python3 - "$results" "$seconds" <<'PY'
import sys
from pairs import finish, report
shares, wakeups = {}, {}
for line in open(sys.argv[1]):
    state, uploader_share, uploader_wakeups, floor_share, floor_wakeups = line.split()
    for values, uploader, floor in ((shares, uploader_share, floor_share), (wakeups, uploader_wakeups, floor_wakeups)):
        a, b = values.setdefault(state, ([], []))
        a.append(float(uploader))
        b.append(float(floor))
floors = {"hidden": "empty JUCE app with a tray icon and a window off the desktop",
          "shown": "empty JUCE app with a tray icon and a shown window"}
print("over %s s measurements:" % sys.argv[2])
for state, label in (("hidden", "panel hidden"), ("shown", "panel shown and idle")):
    report("uploader's CPU, " + label, *shares[state], unit="% of a core", fmt="%.3f", floor_name=floors[state])
    # Both applications wake at the display's pace; with the panel hidden the uploader's own timers add nothing
    # beside that, so its count may come out either side of the floor's.
    report("uploader's wakeups, " + label, *wakeups[state], unit="a second", fmt="%.0f", floor_name=floors[state],
           may_beat_floor=True)
finish()
PY
