#!/usr/bin/env bash
# Tavlo Uploader's window and dialogs with the desktop's own peers, on a display of its own: without a compositing
# manager the window is clipped to its plate (its see-through margin would show black), and it follows xcompmgr
# starting and stopping; under openbox the file chooser the panel opens (zenity) is tied to the always-on-top panel
# and stacks above it. openbox runs throughout, as a desktop's window manager does. Run in a network namespace of its own: the signed-in panel's requests find no service.
set -euo pipefail
app="$1"
home="$(mktemp -d)"
pid=""
xvfb=""
helpers=()
n=""
cleanup()
{
    # The uploader stores its position as it ends: its files are removed once it has ended.
    end_processes $pid
    end_processes "${helpers[@]}" $xvfb
    [ -n "$n" ] && rm -f "/tmp/.X11-unix/X$n" "/tmp/.X$n-lock"
    rm -rf "$home"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$home/app.log" ] && tail -20 "$home/app.log" >&2; exit 1; }
wait_until() # wait_until <tries of 0.1 s> <command...>
{
    local tries="$1"; shift
    for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
    return 1
}

# shellcheck source=../../tools/peers.sh
source "$(dirname "$0")/../../tools/peers.sh"
rmdir "$peers_dir"
start_private_display 170 /dev/null "$home/xvfb.pid"
xvfb="$(cat "$home/xvfb.pid")"
n="${DISPLAY#:}"

openbox --sm-disable >"$home/openbox.log" 2>&1 &
helpers+=($!)
wait_until 100 xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 || fail "openbox did not start"

# Signed in and never run: the panel opens by itself on the intro's first page, which takes a click to choose a file.
mkdir -m 700 "$home/runtime"
mkdir -p "$home/.config/PalisorAudio" "$home/Music"
printf '<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n  <VALUE name="listenLaterToken" val="tok-desktop"/>\n</PROPERTIES>\n' \
    >"$home/.config/PalisorAudio/Quorvel.settings"
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/runtime" "$app" >"$home/app.log" 2>&1 &
pid=$!

panel_window() { xwininfo -root -tree | sed -n 's/^ *\(0x[0-9a-f]*\) "Tavlo Uploader": ("Tavlo Uploader".*/\1/p' | head -1; }
panel_shown() { [ -n "$(panel_window)" ]; }
wait_until 100 panel_shown || fail "the panel did not open"
window="$(panel_window)"
size="$(xwininfo -id "$window" | sed -n 's/.*-geometry \([0-9]*x[0-9]*\).*/\1/p')"
width="${size%x*}"
height="${size#*x}"
shape_of() { xwininfo -shape -id "$window" | sed -n 's/^ *Window shape extents: *\(.*\)$/\1/p'; }
plate="$((width - 38))x$((height - 38))+19+19"

clipped() { [ "$(shape_of)" = "$plate" ]; }
unclipped() { [ -z "$(shape_of)" ]; }
wait_until 50 clipped || fail "without a compositor the window is clipped to $plate, not '$(shape_of)'"
echo "ok - without a compositor the window shows only its plate ($plate of ${size})"

xcompmgr -c >"$home/xcompmgr.log" 2>&1 &
helpers+=($!)
wait_until 50 unclipped || fail "with xcompmgr running the window keeps its clip '$(shape_of)'"
echo "ok - a compositor that starts shows the margin and shadow"
kill "${helpers[-1]}"
wait "${helpers[-1]}" 2>/dev/null || true
wait_until 50 clipped || fail "after xcompmgr stopped the window is not clipped again: '$(shape_of)'"
echo "ok - a compositor that stops clips the window again"

wait_until 50 sh -c "xprop -id $window _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE" ||
    fail "the panel is not kept above: $(xprop -id "$window" _NET_WM_STATE)"

# A click on the drop area (the middle of the intro's glass pane) opens the chooser.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove "$((X + 194))" "$((Y + 161))" click 1
chooser_window() { xdotool search --name '^choose a bounce$' 2>/dev/null | head -1; }
chooser_shown() { [ -n "$(chooser_window)" ]; }
wait_until 150 chooser_shown || fail "no file chooser opened"
chooser="$(chooser_window)"
transient="$(xprop -id "$chooser" WM_TRANSIENT_FOR | sed -n 's/.*window id # \(0x[0-9a-f]*\).*/\1/p')"
[ "$((transient))" = "$((window))" ] || fail "the chooser is transient for '$transient', not the panel $window"
echo "ok - the file chooser is tied to the panel"

stacking_above()
{
    local order
    order="$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g')"
    local panel_at="" chooser_at="" i=0
    for w in $order; do
        [ "$((w))" = "$((window))" ] && panel_at=$i
        [ "$((w))" = "$((chooser))" ] && chooser_at=$i
        i=$((i + 1))
    done
    [ -n "$panel_at" ] && [ -n "$chooser_at" ] && [ "$chooser_at" -gt "$panel_at" ]
}
wait_until 50 stacking_above || fail "the chooser is not above the panel: $(xprop -root _NET_CLIENT_LIST_STACKING)"
echo "ok - the file chooser stacks above the always-on-top panel"

zenity_pid="$(pgrep -P "$pid" -x zenity || true)"
[ -n "$zenity_pid" ] || fail "the chooser is not the uploader's zenity"
kill "$zenity_pid"
wait_until 50 eval '! chooser_shown' || fail "the chooser stayed open"
kill -0 "$pid" || fail "the uploader ended with its chooser"
