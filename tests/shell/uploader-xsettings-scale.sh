#!/usr/bin/env bash
# Tavlo Uploader follows the XSETTINGS scale while it runs, on a private 2560x1600 display with a settings manager
# of the least kind (xsettings_peer): the factor going 1 -> 2 -> 1 while the panel is shown, and a settings daemon
# that starts after the uploader, each give the panel (388 units wide) at that scale, wholly on the screen.
# Usage: uploader-xsettings-scale.sh <TavloUploader executable> <xsettings_peer executable>
set -euo pipefail
app="$1"
xsettings_peer="$2"

source "$(dirname "$0")/script-steps.sh"
make_work xsettings-scale

start_own_display 190 2560x1600x24
# The free area a window manager publishes; the toolkit takes the XSETTINGS factor only where one exists.
xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA 0,0,2560,1600
start_session_bus

use_own_home
unset GDK_SCALE || true
music="$work/music"; mkdir -p "$music/tavlo"
export QUORVEL_MUSIC_DIR="$music"
# Signed in, intro seen, a bounce folder, and no tray: the panel opens at start.
mkdir -p "$(dirname "$settings")"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="introSeen" val="1"/>\n  <VALUE name="listenLaterToken" val="tok-desktop"/>\n  <VALUE name="bounceFolder" val="%s"/>\n</PROPERTIES>\n' \
    "$music/tavlo" >"$settings"

describe() { geometry_of "$(panel_window)" 2>/dev/null || echo "not shown"; }
# on_screen_at <scale>: the panel shown 388 units wide at that scale, wholly on the screen.
on_screen_at()
{
    local window px py pw ph
    window="$(panel_window)"; [ -n "$window" ] || return 1
    read -r px py pw ph <<<"$(geometry_of "$window")"
    [ "$pw" = $((388 * $1)) ] && [ "$px" -ge 0 ] && [ "$py" -ge 0 ] && [ $((px + pw)) -le 2560 ] &&
        [ $((py + ph)) -le 1600 ]
}
start_uploader() # start_uploader <log name>: its pid in $copy
{
    "$app" >"$work/$1.log" 2>&1 7>&- &
    copy=$!
    pids+=("$copy")
}
stop_uploader() { kill -TERM "$copy"; waitend "the uploader ends" "$copy"; }

# The factor changes while the panel is shown: under a pointer at the screen's top right corner, where a panel at
# the wrong scale reaches off the screen and so is moved, and at its top left, where it stays where it is.
for corner in "2550 4" "10 4"; do
    xdotool mousemove $corner
    start_settings_peer 1
    start_uploader "factor-change-${corner// /-}"
    waitfor_quietly on_screen_at 1 || fail "with the factor 1 the panel is at $(describe)"
    set_factor 2
    waitfor_quietly on_screen_at 2 || fail "after the factor went to 2 the panel is at $(describe)"
    set_factor 1
    waitfor_quietly on_screen_at 1 || fail "after the factor went back to 1 the panel is at $(describe)"
    pass "the panel follows the XSETTINGS factor 1 -> 2 -> 1 while it is shown, pointer at $corner"
    stop_uploader
    stop_settings_peer
done

# A settings daemon that starts after the uploader, the pointer at the screen's top right corner.
xdotool mousemove 2550 4
start_uploader late-manager
waitfor_quietly on_screen_at 1 || fail "without a settings manager the panel is at $(describe)"
start_settings_peer 2
waitfor_quietly on_screen_at 2 || fail "after a settings manager with the factor 2 started the panel is at $(describe)"
pass "the panel follows a settings manager that starts after it"
stop_uploader
stop_settings_peer
