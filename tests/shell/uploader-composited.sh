#!/usr/bin/env bash
# Tavlo Uploader on the parts of an ordinary desktop, on a private 2560x1600 display and session bus: a compositor
# (xcompmgr) draws the screen, and the panel's see-through margin shows the desktop through its shadow (read from
# the composited screen's pixels); an XEmbed tray that reserves no room (trayer, short and tall) keeps its icon
# clickable while the panel is shown, and restarting it does not open the panel; the icon's tooltip shows while
# another program has the focus; and on a screen scaled to 200 % the panel opens wholly on the screen, whichever
# way the desktop sets the scale (X resources, GDK_SCALE, XSETTINGS) and when the scale changes while it runs.
# Usage: uploader-composited.sh <TavloUploader executable> <xsettings_peer executable>
set -euo pipefail
app="$1"
xsettings_peer="$2"

source "$(dirname "$0")/script-steps.sh"
make_work composited

start_own_display 180 2560x1600x24
# The free area a window manager publishes (the tray below reserves none).
xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA 0,0,2560,1600
start_session_bus

use_own_home
music="$work/music"; mkdir -p "$music/tavlo"
export QUORVEL_MUSIC_DIR="$music"
# Signed in, intro seen, a bounce folder: with a tray the uploader starts silently in it; without one its panel
# opens at start.
write_settings()
{
    mkdir -p "$(dirname "$settings")"; rm -f "$settings.lock"
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="introSeen" val="1"/>\n  <VALUE name="listenLaterToken" val="tok-desktop"/>\n  <VALUE name="bounceFolder" val="%s"/>\n</PROPERTIES>\n' \
        "$music/tavlo" >"$settings"
}

start_uploader() # start_uploader <log name>: its pid in $copy
{
    "$app" >"$work/$1.log" 2>&1 7>&- &
    copy=$!
    pids+=("$copy")
}
stop_uploader()
{
    kill -TERM "$copy"; waitend "the uploader ends" "$copy"
}
start_trayer() # start_trayer <height>: its pid in $trayer
{
    trayer --edge top --align right --widthtype request --height "$1" --transparent false >"$work/trayer.log" 2>&1 &
    trayer=$!
    pids+=("$trayer")
}
# The icon is as tall as the tray makes it.
icon_height='[0-9]+'

# pixel <x> <y>: "r g b" of the screen as last taken by take_screen.
take_screen() { import -window root "$work/screen.png"; }
pixel()
{
    convert "$work/screen.png" -format "%[fx:int(255*p{$1,$2}.r)] %[fx:int(255*p{$1,$2}.g)] %[fx:int(255*p{$1,$2}.b)]" info:
}
brightness() { local r g b; read -r r g b <<<"$(pixel "$1" "$2")"; echo $((r + g + b)); }

#---------------------------------------------------------------------------------------------------------------
# Under a compositor, with a tray that reserves no room, the shown panel's margin shows the desktop through its
# shadow, and the icon beneath the margin or beside the plate takes its clicks.
xcompmgr >"$work/xcompmgr.log" 2>&1 &
pids+=("$!")
write_settings
start_trayer 24
waitfor "trayer runs" sh -c "xdotool search --onlyvisible --class trayer >/dev/null"
start_uploader composited
waitfor "the icon docks" docked
icon="$(icon_window)"
click_icon 1
waitfor "a click on the icon shows the panel" panel_shown
window="$(panel_window)"
read -r x y w h <<<"$(geometry_of "$window")"
read -r ix iy iw ih <<<"$(geometry_of "$icon")"
echo "panel $x,$y ${w}x$h; icon $ix,$iy ${iw}x$ih"

# The desktop as the compositor paints it, well away from every window, against the margin's pixels: its outer
# corner is nearly the desktop itself, its middle the desktop darkened by the shadow (black before).
see_through()
{
    take_screen
    local desk corner side plate
    desk="$(brightness 1000 1500)"
    corner="$(brightness $((x + 1)) $((y + 1)))"
    side="$(brightness $((x + 3)) $((y + h / 2)))"
    plate="$(brightness $((x + w / 2)) $((y + h - 30)))"
    echo "desktop $desk, margin corner $corner, margin side $side, plate $plate"
    [ "$desk" -gt 150 ] && [ $((corner * 10)) -ge $((desk * 8)) ] && [ $((side * 10)) -ge $((desk * 4)) ] &&
        [ "$plate" -gt "$desk" ]
}
# Each look reads a whole screen, seconds on a busy machine: the wait is bounded by the clock, not by a count of looks.
see_through_within() # see_through_within <seconds>
{
    local deadline=$((SECONDS + $1))
    until see_through >/dev/null; do [ "$SECONDS" -lt "$deadline" ] || return 1; done
}
see_through_within 20 || { see_through || true; fail "the margin is not see-through under the compositor"; }
pass "under a compositor the margin shows the desktop through the shadow"

# clear_of_icon: the window, its see-through margin included, does not cover the icon.
clear_of_icon()
{
    [ $((ix + iw)) -le "$x" ] || [ "$ix" -ge $((x + w)) ] || [ $((iy + ih)) -le "$y" ] || [ "$iy" -ge $((y + h)) ]
}
for height in 24 64; do
    if [ "$height" != 24 ]; then
        # The tray restarts taller while the panel is hidden: the panel stays hidden.
        kill -TERM "$trayer"; waitend "trayer ends" "$trayer"
        waitfor "no icon floats while no tray runs" no_icon
        start_trayer "$height"
        waitfor "the icon docks in the restarted tray" docked
        panel_hidden || fail "a restarting tray opened the panel"
        icon="$(icon_window)"
        click_icon 1
        waitfor "a click on the icon shows the panel" panel_shown
        window="$(panel_window)"
        read -r x y w h <<<"$(geometry_of "$window")"
        read -r ix iy iw ih <<<"$(geometry_of "$icon")"
        echo "panel $x,$y ${w}x$h; icon $ix,$iy ${iw}x$ih"
    fi
    clear_of_icon || fail "in a tray $height pixels tall the panel covers the icon"
    xdotool keydown ctrl; click_icon 1; xdotool keyup ctrl
    waitfor "Control+click on the icon opens the menu while the panel is shown" menu_open
    xdotool key Escape; waitfor "the menu closes" menu_closed
    click_icon 3
    waitfor "a right click on the icon opens the menu while the panel is shown" menu_open
    xdotool key Escape; waitfor "the menu closes" menu_closed
    click_icon 1
    waitfor "a click on the icon hides the shown panel" panel_hidden
    pass "in a tray $height pixels tall the icon beside the shown panel takes its clicks"
done
pass "a tray host that restarts does not open the panel"

# Another program has the focus, as the user's audio workstation usually does; the icon's tooltip still shows.
xmessage -geometry +200+900 -title focused "another program" >/dev/null 2>&1 &
pids+=("$!")
waitfor "the other program shows" sh -c "xdotool search --onlyvisible --name '^focused$'"
xdotool search --onlyvisible --name '^focused$' windowfocus --sync
hover_until_tip || fail "no tooltip while another program has the focus"
pass "the icon's tooltip shows while another program has the focus"
stop_uploader
kill -TERM "$trayer"; waitend "trayer ends" "$trayer"

#---------------------------------------------------------------------------------------------------------------
# At 200 % the panel (388 x at least 292 units, twice that in pixels) opens wholly on the screen under a pointer
# at the screen's top right corner, for each way a desktop sets the scale. Without a tray it opens at start.
on_screen_at_double_size()
{
    local px py pw ph
    panel_shown || return 1
    read -r px py pw ph <<<"$(geometry_of "$(panel_window)")"
    [ "$pw" = 776 ] && [ "$ph" -ge 584 ] && [ "$px" -ge 0 ] && [ "$py" -ge 0 ] &&
        [ $((px + pw)) -le 2560 ] && [ $((py + ph)) -le 1600 ]
}
on_screen_at_single_size()
{
    local px py pw ph
    panel_shown || return 1
    read -r px py pw ph <<<"$(geometry_of "$(panel_window)")"
    [ "$pw" = 388 ] && [ "$px" -ge 0 ] && [ $((px + pw)) -le 2560 ]
}
set_resources() { xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "$1"; }
describe() { echo "$(geometry_of "$(panel_window)" 2>/dev/null)"; }

cases=("Xft.dpi 192" "GDK_SCALE 2" "XSETTINGS 2")
for scaling in "${cases[@]}"; do
    write_settings
    xprop -root -remove RESOURCE_MANAGER 2>/dev/null || true
    case "$scaling" in
        "Xft.dpi 192") set_resources "$(printf 'Xft.dpi:\t192\n')" ;;
        "GDK_SCALE 2") export GDK_SCALE=2 ;;
        "XSETTINGS 2") start_settings_peer 2 ;;
    esac
    xdotool mousemove 2550 4
    start_uploader "scale-${scaling// /-}"
    waitfor_seconds=30 waitfor_quietly on_screen_at_double_size || fail "$scaling: the panel is at $(describe)"
    pass "$scaling: the panel opens at twice its size wholly on the screen ($(describe))"
    unset GDK_SCALE
    stop_uploader
    if [ "$scaling" = "XSETTINGS 2" ]; then
        stop_settings_peer
    fi
done

# A scale that changes while the panel is shown: the X resources go from 96 to 192 dpi, then back.
write_settings
set_resources "$(printf 'Xft.dpi:\t96\n')"
start_uploader scale-change
waitfor "the panel opens at its own size" on_screen_at_single_size
set_resources "$(printf 'Xft.dpi:\t192\n')"
waitfor_quietly on_screen_at_double_size || fail "after Xft.dpi went to 192 the panel is at $(describe)"
set_resources "$(printf 'Xft.dpi:\t96\n')"
waitfor_quietly on_screen_at_single_size || fail "after Xft.dpi went back to 96 the panel is at $(describe)"
pass "the panel follows the X resources' dpi while it runs"
stop_uploader
