#!/usr/bin/env bash
# Where Tavlo Uploader's icon shows, against the real peers of each desktop kind on a private display and a
# private session bus: a StatusNotifierWatcher of the test's own (tests/shell/sni_peer.py) that reads the
# item's properties, activates it and clicks every menu entry, and restarts; no tray at all; and trayer (an
# XEmbed tray host) started after the uploader and restarted while it runs.
# Usage: uploader-tray.sh <TavloUploader executable> <size_hints_log executable>
set -euo pipefail
app="$1"
size_hints_log="$2"
peer="/usr/bin/python3 $(dirname "$0")/sni_peer.py"

source "$(dirname "$0")/script-steps.sh"
make_work tray

start_own_display 140

start_session_bus

use_own_home
music="$work/music"; mkdir -p "$music/tavlo"
export QUORVEL_MUSIC_DIR="$music"

use_fake_browser

# A user who has seen the intro, is signed in and has a bounce folder: with a tray the uploader starts
# silently in it.
mkdir -p "$(dirname "$settings")"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="introSeen" val="1"/>\n  <VALUE name="listenLaterToken" val="tok-tray"/>\n  <VALUE name="bounceFolder" val="%s"/>\n</PROPERTIES>\n' \
    "$music/tavlo" >"$settings"

panel_geometry() { xdotool getwindowgeometry "$(panel_window)" | sed -n 's/.*\(Position\|Geometry\): \([0-9x,]*\).*/\2/p' | tr '\n' ' '; }
exit_code_of() { local rc=0; wait "$1" || rc=$?; echo "$rc"; }

start_uploader() # start_uploader <log name>: starts a copy in the background; its pid in $started
{
    rm -f "$work/$1.trace"
    QV_HELPER_TRACE="$work/$1.trace" "$app" >"$work/$1.log" 2>&1 &
    started=$!
    pids+=("$started")
}
start_watcher() # start_watcher <log>: a watcher that owns its name; its pid in $watcher
{
    $peer watcher "$1" &
    watcher=$!
    pids+=("$watcher")
    waitfor "the watcher owns its name" grep -qx ready "$1"
}

#---------------------------------------------------------------------------------------------------------------
# With a watcher on the bus the uploader shows a tray item and no X11 icon.
start_watcher "$work/watcher1.log"
start_uploader sni; sni=$started
item="org.kde.StatusNotifierItem-$sni-1"
waitfor "the item registers" grep -qx "registered $item" "$work/watcher1.log"
waitfor "start-up done" grep -q 'intro: seen' "$work/sni.trace"
props="$($peer props "$item")"
echo "$props" | grep -E '^icon 40x40 6400 opaque=[1-9][0-9]*$' >/dev/null || fail "icon pixmap: $props"
echo "$props" | grep -x 'tooltip tavlo - quick listen link' >/dev/null || fail "tooltip: $props"
echo "$props" | grep -x 'menu /MenuBar' >/dev/null || fail "menu path: $props"
panel_hidden || fail "the panel starts hidden when a tray shows the item"
[ -z "$(shown_windows_of "$sni")" ] || fail "an X11 icon shows beside the tray item"
pass "the tray item registers with its icon, tooltip and menu"

# Activate is the left click: it toggles the panel, placed under the given point.
$peer activate "$item" 900 300
waitfor "activate shows the panel" panel_shown
panel_geometry | grep -E "^706,8 388x(292|312) $" >/dev/null || fail "panel placed at $(panel_geometry)"
$peer activate "$item" 900 300
waitfor "activate hides the panel" panel_hidden
pass "activate toggles the panel near the given point"

layout="$($peer layout "$item")"
[ "$layout" = "$(printf '1 standard Open tavlo\n2 standard Bounce Folder Settings\n3 standard Open Studio in Browser\n4 separator \n5 standard Quit Tavlo Uploader')" ] \
    || fail "menu layout: $layout"
$peer click "$item" 1; waitfor "Open tavlo shows the panel" panel_shown
$peer activate "$item" 0 0; waitfor "panel hidden" panel_hidden
$peer click "$item" 2; waitfor "Bounce Folder Settings shows the panel" panel_shown
waitfor "the settings face" sh -c "xdotool getwindowgeometry $(panel_window) | grep -q 'Geometry: 388x346'"
$peer click "$item" 3; waitfor "Open Studio in Browser opens the studio" test -s "$work/opened.txt"
grep -q '/studio#t=tok-tray$' "$work/opened.txt" || fail "studio address: $(cat "$work/opened.txt")"
pass "each menu entry acts"

# A watcher that restarts gets the item again.
kill -TERM "$watcher"; waitend "the watcher ends" "$watcher"
start_watcher "$work/watcher2.log"
waitfor "the item registers again" grep -qx "registered $item" "$work/watcher2.log"
[ -z "$(shown_windows_of "$sni" | grep -vx "$(panel_window)")" ] || fail "an X11 icon shows while a watcher runs"
pass "the item registers again with a restarted watcher"

$peer click "$item" 5; waitend "Quit ends the uploader" "$sni"
[ "$(exit_code_of "$sni")" = 0 ] || fail "quit's exit code"
kill -TERM "$watcher"; waitend "the watcher ends" "$watcher"
pass "the menu's quit ends the uploader"

#---------------------------------------------------------------------------------------------------------------
# With neither a watcher nor a tray host the panel opens at start, so the user can reach the uploader.
rm -f "$settings.lock"
sed -i '/helperWin/d' "$settings"
start_uploader bare; bare=$started; copy=$bare
waitfor "start-up done" grep -q 'intro: seen' "$work/bare.trace"
waitfor "the panel opens without a tray" panel_shown
pass "without any tray the panel opens at start"

# A tray host started later docks the icon at its full size; hovering shows the tooltip; a Control+click
# opens the menu. Every write of the icon's size hints is logged from here on.
"$size_hints_log" >"$work/hints.txt" &
pids+=("$!")
waitfor "the size hints log runs" grep -qx ready "$work/hints.txt"
trayer --edge top --align right --widthtype request --height 24 --transparent false >"$work/trayer.log" 2>&1 &
trayer=$!; pids+=("$trayer")
root_id="$(xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')"
waitfor "the icon docks in a tray host started later" docked
pass "the icon docks at 22x22 in a tray host started after the uploader"

icon="$(icon_window)"
hover_until_tip || fail "timed out waiting for: hovering shows the tooltip"
pass "hovering the icon shows its tooltip"

click_icon 1; waitfor "a click hides the panel" panel_hidden
xdotool keydown ctrl; click_icon 1; xdotool keyup ctrl
waitfor "Control+click opens the menu" menu_open
panel_hidden || fail "Control+click toggled the panel"
xdotool key Escape; waitfor "the menu closes" menu_closed
pass "Control+click opens the menu"

# Once in the host's window the icon's size hints always hold the minimum size: the host reads them whenever
# they change, and trayer, having once read them without it, kept its window a pixel wide with the icon clipped.
docked_hints() # the icon's size hints written while it was inside another window: flags, minimum width, height
{
    local kind window a b c inside=0
    while read -r kind window a b c; do
        [ "$window" = "$icon" ] || continue
        if [ "$kind" = reparent ]; then inside=$((a != root_id)); echo "reparent $inside"; continue; fi
        [ "$inside" = 1 ] && echo "hints $a $b $c"
    done <"$work/hints.txt"
}
docked_hints | grep -x 'reparent 1' >/dev/null || fail "the log has no move of the icon into the host"
unmeasured="$(docked_hints | awk '$1 == "hints"' | while read -r _ flags w h; do
    (( (16#$flags & 16) != 0 && w == 22 && h == 22 )) || echo "flags $flags minimum ${w}x$h"; done)"
[ -z "$unmeasured" ] || fail "the icon's size hints lost their minimum size while docked: $unmeasured"
pass "the docked icon's size hints always hold its minimum size"

# The host restarts: while it is gone the icon is off the screen, then it docks again.
kill -TERM "$trayer"; waitend "trayer ends" "$trayer"
waitfor "no icon floats while no tray host runs" no_icon
trayer --edge top --align right --widthtype request --height 24 --transparent false >"$work/trayer2.log" 2>&1 &
trayer=$!; pids+=("$trayer")
waitfor "the icon docks in the restarted host" docked
pass "the icon docks again after the tray host restarts"

# With the tray gone again the account menu offers quitting, and it ends the uploader.
kill -TERM "$trayer"; waitend "trayer ends" "$trayer"
waitfor "no icon floats" no_icon
"$app" >/dev/null 2>&1 # a second start shows the running copy's panel
waitfor "panel shown" panel_shown
panel="$(panel_window)"
xdotool mousemove --window "$panel" 344 45 click 1 # the account key, then the menu's last row, apart
sleep 0.5
xdotool mousemove --window "$panel" 247 259 click 1
waitend "the account menu's quit ends the uploader" "$bare"
[ "$(exit_code_of "$bare")" = 0 ] || fail "quit's exit code"
pass "without a tray the account menu offers quitting"

#---------------------------------------------------------------------------------------------------------------
# Under a window manager (openbox) with a dock-type tray the icon docks at its full size, and keeps the minimum
# size that the host measures it by whenever it asks again.
# The tray host starts first and openbox takes its window over as it starts. (A window mapped while openbox is
# still starting, after it has announced itself on the root window, was seen to stay unmanaged and unmapped for
# good in 2 of 4 loaded starts: openbox's own start-up, not what this step is about.)
trayer --edge top --align right --widthtype request --height 24 --SetDockType true --transparent false >"$work/trayer3.log" 2>&1 &
trayer=$!; pids+=("$trayer")
tray_runs() { xdotool search --onlyvisible --class trayer; }
waitfor "trayer runs" tray_runs
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
tray_managed() # trayer's shown window sits in a frame of openbox's rather than on the root window
{
    local w; w="$(xdotool search --onlyvisible --class trayer 2>/dev/null | head -1)"
    [ -n "$w" ] && in_another_window "$w"
}
waitfor "openbox manages the tray host" tray_managed
start_uploader boxed; copy=$started
waitfor "the icon docks under openbox" docked
xprop -id "$(icon_window)" WM_NORMAL_HINTS | grep 'minimum size: 22 by 22' >/dev/null || fail "size hints: $(xprop -id "$(icon_window)" WM_NORMAL_HINTS)"
pass "the icon docks at 22x22 in a dock-type tray under openbox"

# A watcher that starts later takes the icon over from the tray host; when it ends, the icon docks again.
start_watcher "$work/watcher3.log"
waitfor "the item registers with a watcher started later" grep -qx "registered org.kde.StatusNotifierItem-$copy-1" "$work/watcher3.log"
waitfor "the X11 icon leaves the tray" no_icon
kill -TERM "$watcher"; waitend "the watcher ends" "$watcher"
waitfor "the icon docks again without a watcher" docked
pass "a watcher started later takes the icon over, and the tray host gets it back when it ends"

kill -TERM "$copy"; waitend "the copy ends" "$copy"
[ "$(exit_code_of "$copy")" = 0 ] || fail "SIGTERM's exit code with both trays"
