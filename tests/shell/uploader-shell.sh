#!/usr/bin/env bash
# Tavlo Uploader as a user's desktop meets it, with real processes on a private display with a tray host
# (trayer): single instance and the quit policy, the tray icon and its menu, the login item, and the
# diagnostic modes' outputs. Usage: uploader-shell.sh <TavloUploader executable> <click_while_held executable>
set -euo pipefail
if [ "$$" != 1 ]; then
    # Again as the first process of a PID namespace of its own (needs root): whatever the uploader starts (a
    # browser opener that detaches itself) ends with the test, also when the test is killed.
    exec unshare --pid --fork --kill-child --mount-proc "$0" "$@"
fi
app="$1" click_while_held="$2"

source "$(dirname "$0")/script-steps.sh"
make_work shell

# A private display with a tray host, so nothing here meets another suite's windows.
start_own_display 120
# The tray host's strip at the top is kept free of windows, as a window manager publishes it.
xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA 0,24,1280,776

use_own_home
music="$work/music"; mkdir -p "$music/tavlo"
export QUORVEL_MUSIC_DIR="$music"

use_fake_browser

# Settings of a user who has seen the intro, is signed in and has a bounce folder: the uploader starts
# silently in the tray.
write_settings() # write_settings <file> [extra xml values...]
{
    mkdir -p "$(dirname "$1")"
    local file="$1"; shift
    {
        echo '<?xml version="1.0" encoding="UTF-8"?>'
        echo '<PROPERTIES>'
        echo '  <VALUE name="introSeen" val="1"/>'
        echo '  <VALUE name="listenLaterToken" val="tok-shell"/>'
        echo "  <VALUE name=\"bounceFolder\" val=\"$music/tavlo\"/>"
        for v in "$@"; do echo "  $v"; done
        echo '</PROPERTIES>'
    } >"$file"
}
value_of() { sed -n "s/.*name=\"$2\" val=\"\([^\"]*\)\".*/\1/p" "$1"; }

panel_window() # the panel window's id when it is shown
{
    xdotool search --onlyvisible --name '^Tavlo Uploader$' 2>/dev/null | head -1
}
panel_shown() { [ -n "$(panel_window)" ]; }
panel_hidden() { [ -z "$(panel_window)" ]; }
panel_size() { xdotool getwindowgeometry "$(panel_window)" | sed -n 's/.*Geometry: //p'; }

start_uploader() # start_uploader <log name>: starts a copy in the background; its pid in $started
{
    rm -f "$work/$1.trace"
    QV_HELPER_TRACE="$work/$1.trace" "$app" >"$work/$1.log" 2>&1 &
    started=$!
    pids+=("$started")
}
exit_code_of() { local rc=0; wait "$1" || rc=$?; echo "$rc"; }

#---------------------------------------------------------------------------------------------------------------
# The menu description mode prints the tray menu and ends.
out="$(QUORVEL_SETTINGS_NS=menu QV_HELPER_TRAYMENU=1 "$app" 2>/dev/null)"
expected_items="$(printf '  [1] Open tavlo\n  [2] Bounce Folder Settings\n  [3] Open Studio in Browser\n  [0] (separator)\n  [5] Quit Tavlo Uploader')"
[ "$(echo "$out" | tail -n +2)" = "$expected_items" ] || fail "menu description: $out"
grep -E '^class=juce::PopupMenu font=.+@[0-9.]+ items=5$' <<<"${out%%$'\n'*}" >/dev/null || fail "menu header: $out"
pass "menu description mode"

# Adopt mode: a path is used as the root itself; "music" sets up the default folder in the Music folder.
adopted="$work/adopted folder"
out="$(QUORVEL_SETTINGS_NS=adopt QV_HELPER_ADOPT="\"$adopted\"" "$app" 2>"$work/adopt.log")"
[ "$out" = "adopt: root=$adopted bounced=1 uploaded=1 watching=1" ] || fail "adopt path: $out"
grep -q "^finder-offer: $adopted\$" "$work/adopt.log" || fail "adopt offers the finder set-up"
[ "$(value_of "$XDG_CONFIG_HOME/PalisorAudio-adopt/Quorvel.settings" bounceFolder)" = "$adopted" ] || fail "adopt stores the folder"
out="$(QUORVEL_SETTINGS_NS=adopt2 QV_HELPER_ADOPT=music "$app" 2>/dev/null)"
[ "$out" = "adopt: root=$music/tavlo bounced=1 uploaded=1 watching=1" ] || fail "adopt music: $out"
out="$(QUORVEL_SETTINGS_NS=adopt3 QV_HELPER_ADOPT=Music "$app" 2>/dev/null)"
[ "$out" = "adopt: root=$(pwd)/Music bounced=1 uploaded=1 watching=1" ] || fail "adopt Music is a path: $out"
rm -rf "$(pwd)/Music"
pass "adopt mode"

# Finder set-up mode: makes the structure, reports both results, changes no settings.
target="$work/finder"
out="$(QUORVEL_SETTINGS_NS=finder QV_HELPER_FINDER_SETUP="$target" "$app" 2>/dev/null)"
echo "$out" | grep -E "^finder-setup: sidebar=[01] icon=[01] path=$target\$" >/dev/null || fail "finder set-up: $out"
[ -d "$target/Bounced" ] && [ -d "$target/Uploaded" ] || fail "finder set-up makes the structure"
[ -z "$(value_of "$XDG_CONFIG_HOME/PalisorAudio-finder/Quorvel.settings" bounceFolder 2>/dev/null)" ] || fail "finder set-up stores no folder"
pass "finder set-up mode"

# The copy's tray icon: its shown window that is not the panel.
icon_of() # icon_of <pid>
{
    xdotool search --onlyvisible --pid "$1" 2>/dev/null | while read -r w; do
        [ "$w" != "$(panel_window)" ] && echo "$w" || true; done | head -1
}
# Clicks on the icon half a second apart, as a user's are: closer ones make a double click.
click_icon() { sleep 0.5; xdotool mousemove --window "$icon" 11 11 click "$1"; }
# The middle of each menu row, top to bottom, for a menu window of the given height: JUCE's pop-up rows are
# 22 px (10 px for the separator) between equal borders.
menu_item_rows() # menu_item_rows <height>
{
    local border=$((($1 - 98) / 2)) y top=0 h
    for h in 22 22 22 10 22; do y=$((border + top + h / 2)); echo "$y"; top=$((top + h)); done
}
# The open menu of the copy $menu_pid: the largest shown window of it besides the icon and the panel, at least
# a menu's height (the menu's drop shadow is drawn in thin windows of its own).
menu_window() {
    local w best="" area best_area=0 panel
    panel="$(panel_window)"
    for w in $(xdotool search --onlyvisible --pid "$menu_pid" 2>/dev/null); do
        [ "$w" = "$icon" ] || [ "$w" = "$panel" ] && continue
        area="$(xdotool getwindowgeometry --shell "$w" 2>/dev/null | awk -F= '/^WIDTH/{w=$2} /^HEIGHT/{h=$2} END{print (h >= 90 ? w*h : 0)}')"
        [ "${area:-0}" -gt "$best_area" ] && { best="$w"; best_area="$area"; }
    done
    echo "$best"
}
menu_open() { [ -n "$(menu_window)" ]; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Opens the menu with a right click on the icon; $menu_seen is when the test first saw it.
open_menu()
{
    xdotool mousemove --window "$icon" 11 11 click 3
    waitfor "the menu opens" menu_open
    menu_seen="$(now_ms)"
}
# Picks the n-th entry (1-based, the separator counted) of the open menu by clicking on its middle. A JUCE menu
# takes a button released within 250 ms of its window's creation for the end of the click that opened it and
# ignores it; its window existed before the test saw it, so a click from 250 ms after that sighting on is past
# that guard however late either side gets to its events, as a user's click always is.
pick_open() # pick_open <n>
{
    local m; m="$(menu_window)"
    local WIDTH="" HEIGHT=""
    eval "$(xdotool getwindowgeometry --shell "$m" 2>/dev/null)"
    [ -n "$HEIGHT" ] || fail "the menu window went away"
    local heights; heights="$(menu_item_rows "$HEIGHT")"
    local y; y="$(echo "$heights" | sed -n "${1}p")"
    xdotool mousemove --window "$m" $((WIDTH / 2)) "$y"
    while [ "$(now_ms)" -lt $((menu_seen + 250)) ]; do sleep 0.02; done
    xdotool click 1
    waitfor "the menu closes" sh -c "! xdotool search --onlyvisible --pid $menu_pid 2>/dev/null | grep -qx $m"
}
pick() # pick <n>: opens the menu and picks its n-th entry
{
    sleep 0.5
    open_menu
    pick_open "$1"
}

#---------------------------------------------------------------------------------------------------------------
# Single instance: a second start shows the running copy's panel and ends; a namespaced copy runs beside it.
trayer --edge top --align right --widthtype request --height 24 --transparent false >"$work/trayer.log" 2>&1 &
trayer=$!; pids+=("$trayer")
waitfor "tray host" xdotool search --onlyvisible --class trayer

write_settings "$settings"
start_uploader first; first=$started; menu_pid=$first
waitfor "first copy's start-up line" grep -q 'intro: seen, and a folder exists' "$work/first.trace"
panel_hidden || fail "the panel starts hidden"

# The menu works from the start: a right click as soon as the icon shows opens a menu that stays open until
# an entry is picked.
icon_docked() { icon="$(icon_of "$first")"; [ -n "$icon" ] && xdotool getwindowgeometry "$icon" | grep 'Geometry: 22x22' >/dev/null; }
waitfor "the tray icon docks" icon_docked
open_menu
pick_open 1; waitfor "Open tavlo, picked right after the start, shows the panel" panel_shown
xdotool windowfocus --sync "$(panel_window)" key ctrl+w
waitfor "Ctrl+W hides the panel" panel_hidden
pass "the tray menu works right after the start"

"$app" >"$work/second.log" 2>&1 || fail "second start exits 0"
waitfor "first copy shows its panel" panel_shown
[ "$(panel_size)" = "388x312" ] || [ "$(panel_size)" = "388x292" ] || fail "panel size $(panel_size)"
kill -0 "$first" || fail "the first copy still runs"
pass "second start shows the first copy's panel and ends"

QUORVEL_SETTINGS_NS=beside QV_HELPER_TRACE="$work/beside.trace" "$app" >"$work/beside.log" 2>&1 &
beside=$!; pids+=("$beside")
waitfor "namespaced copy starts" grep -q 'intro: FIRST RUN' "$work/beside.trace"
kill -0 "$beside" || fail "namespaced copy runs"
[ -d "$XDG_CONFIG_HOME/PalisorAudio-beside" ] || fail "namespaced copy uses its own settings folder"
kill -TERM "$beside"; waitend "namespaced copy ends" "$beside"
pass "a namespaced copy runs beside the first"

#---------------------------------------------------------------------------------------------------------------
# The tray icon docks at its size; a click toggles the panel, a right click opens the menu.
icon="$(icon_of "$first")"
[ -n "$icon" ] || fail "no tray icon window"
docked() { xdotool getwindowgeometry "$icon" | grep 'Geometry: 22x22' >/dev/null; }
for _ in $(seq 100); do docked && break; sleep 0.05; done
docked || fail "icon geometry: $(xdotool getwindowgeometry "$icon")"
xwininfo -id "$icon" -children | grep -i 'parent window' >/dev/null || fail "icon has a parent"
in_another_window "$icon" || fail "the icon is a stray window, not docked in the tray"
pass "the tray icon docks at 22x22"

click_icon 1; waitfor "a click hides the panel" panel_hidden
click_icon 1; waitfor "a click shows the panel" panel_shown
click_icon 1; waitfor "a click hides the panel again" panel_hidden
pass "a click on the icon toggles the panel"

# A click that reaches the uploader while it waits for the display's answer to a question of its own (where the
# pointer is, as its tooltip asks several times a second) is taken at once, not when the mouse next moves.
sleep 0.5; "$click_while_held" 1; waitfor "a click that came ahead of an answer shows the panel" panel_shown
sleep 0.5; "$click_while_held" 1; waitfor "a click that came ahead of an answer hides the panel" panel_hidden
pass "a click that comes while the uploader waits on the display is taken"

pick 1; waitfor "Open tavlo shows the panel" panel_shown
[ "$(panel_size)" != "388x252" ] || fail "Open tavlo shows the panel's own face"
click_icon 1; waitfor "panel hidden" panel_hidden
pick 2; waitfor "Bounce Folder Settings shows the panel" panel_shown
[ "$(panel_size)" = "388x346" ] || fail "Bounce Folder Settings shows the settings face, not $(panel_size)"
# Its "change" opens the folder chooser: the desktop's own dialog, tied to the panel so that it opens above it.
folder_chooser() { xdotool search --name '^Where should the tavlo folder live\?$' 2>/dev/null | head -1; }
folder_chooser_shown() { [ -n "$(folder_chooser)" ]; }
transient_for() { xprop -id "$1" WM_TRANSIENT_FOR | sed -n 's/.*window id # \(0x[0-9a-f]*\).*/\1/p'; }
tied_to_panel()
{
    local owner
    owner="$(transient_for "$(folder_chooser)")"
    [ -n "$owner" ] && [ "$((owner))" = "$(panel_window)" ]
}
change_folder() # a click on "change", at its place on the settings face
{
    xdotool mousemove --window "$(panel_window)" 312 111 click 1
    waitfor_seconds=5 waitfor_quietly folder_chooser_shown
}
change_folder || change_folder || fail "change on the settings face opened no folder chooser"
waitfor_seconds=10 waitfor_quietly tied_to_panel ||
    fail "the folder chooser is transient for '$(transient_for "$(folder_chooser)")', not the panel $(panel_window)"
folder_dialog="$(pgrep -P "$first" -x zenity || true)"
[ -n "$folder_dialog" ] || fail "the folder chooser is not the uploader's zenity"
kill "$folder_dialog"
waitfor "the folder chooser closes" eval '! folder_chooser_shown'
pass "the folder chooser is the desktop's dialog, tied to the panel"
pick 3; waitfor "Open Studio in Browser opens the studio" test -s "$work/opened.txt"
grep -q '/studio#t=tok-shell$' "$work/opened.txt" || fail "studio address: $(cat "$work/opened.txt")"
pass "each item of the tray menu acts"

# Ctrl+Q and a window-manager close are the ordinary quit: they hide the panel, the copy keeps running.
xdotool windowfocus --sync "$(panel_window)" key ctrl+q
waitfor "Ctrl+Q hides the panel" panel_hidden
kill -0 "$first" || fail "Ctrl+Q ended the uploader"
pass "Ctrl+Q hides the panel without ending the uploader"

# The menu's quit ends the copy through the shut-down order: the shown panel's position is stored.
click_icon 1; waitfor "panel shown" panel_shown
xdotool windowmove --sync "$(panel_window)" 300 200
pick 5; waitend "Quit ends the uploader" "$first"
[ "$(exit_code_of "$first")" = 0 ] || fail "quit's exit code"
[ "$(value_of "$settings" helperWinX)" = 300 ] && [ "$(value_of "$settings" helperWinY)" = 200 ] \
    || fail "the position stored at quit: $(cat "$settings")"
pass "the menu's quit runs the shut-down order"

#---------------------------------------------------------------------------------------------------------------
# SIGTERM (log-out, restart, shut-down) runs the shut-down order and keeps the settings.
# No stored position: the panel opens under the mouse, and only the shut-down stores where it is.
write_settings "$settings"
xdotool mousemove 640 400
start_uploader term; term=$started
waitfor "started" grep -q 'intro:' "$work/term.trace"
"$app" >/dev/null 2>&1
waitfor "panel shown by a second start" panel_shown
eval "$(xdotool getwindowgeometry --shell "$(panel_window)")"
[ -z "$(value_of "$settings" helperWinX)" ] || fail "no position stored before the end"
kill -TERM "$term"; waitend "SIGTERM ends the uploader" "$term"
[ "$(exit_code_of "$term")" = 0 ] || fail "SIGTERM's exit code"
[ "$(value_of "$settings" helperWinX)" = "$X" ] && [ "$(value_of "$settings" helperWinY)" = "$Y" ] \
    || fail "the position stored at SIGTERM ($X,$Y): $(cat "$settings")"
[ "$(value_of "$settings" listenLaterToken)" = tok-shell ] && [ "$(value_of "$settings" introSeen)" = 1 ] \
    || fail "the settings kept"
[ ! -e "$XDG_RUNTIME_DIR/PalisorAudio.uploader.sock" ] || fail "the socket is removed at the end"
pass "SIGTERM runs the shut-down order and keeps the settings"

# A copy that crashed leaves its socket behind; the next start is not blocked by it, and takes over the
# single instance.
start_uploader crashed; crashed=$started
waitfor "started" grep -q 'intro:' "$work/crashed.trace"
kill -KILL "$crashed"; waitend "killed" "$crashed"
[ -S "$XDG_RUNTIME_DIR/PalisorAudio.uploader.sock" ] || fail "a killed copy leaves its socket"
start_uploader after; after=$started
waitfor "a start after a crash runs" grep -q 'intro:' "$work/after.trace"
"$app" >/dev/null 2>&1
waitfor "and answers a second start" panel_shown
kill -TERM "$after"; waitend "ended" "$after"
pass "a stale socket does not block a start"

# The icon takes a click from the moment the host shows it, however late the uploader gets to its events: the
# host embeds and shows the icon, and the user right-clicks it, while the uploader is held stopped.
asks_to_dock() # a window of copy $1 that carries the embedding information it gives the host with its request
{
    local w
    for w in $(xdotool search --pid "$1" 2>/dev/null); do
        xprop -id "$w" _XEMBED_INFO 2>/dev/null | grep '= ' >/dev/null && return 0
    done
    return 1
}
kill -STOP "$trayer"
start_uploader late; late=$started; menu_pid=$late
waitfor "a start beside a busy host" grep -q 'intro: seen' "$work/late.trace"
waitfor "the icon asks the host to dock it" asks_to_dock "$late"
kill -STOP "$late"
kill -CONT "$trayer"
late_icon_shown() { icon="$(icon_of "$late")"; [ -n "$icon" ]; }
waitfor "the host shows the icon" late_icon_shown
eval "$(xdotool getwindowgeometry --shell "$icon")"
xdotool mousemove --window "$icon" $((WIDTH / 2)) $((HEIGHT / 2)) click 3
kill -CONT "$late"
waitfor "the menu opens from a click made while the uploader was held" menu_open
xdotool key Escape; waitfor "the menu closes" sh -c "! xdotool search --onlyvisible --pid $late 2>/dev/null | grep -vqx $icon"
kill -TERM "$late"; waitend "ended" "$late"
pass "a right click the moment the icon shows opens the menu"

#---------------------------------------------------------------------------------------------------------------
# The login item: an autostart entry, only for a copy in its installed location, once, or as
# "uploader-login-carry" says.
autostart="$XDG_CONFIG_HOME/autostart/tavlo-uploader.desktop"
run_until_started() # run_until_started <executable>: one normal run, ended by SIGTERM once started
{
    rm -f "$work/login.trace"
    QV_HELPER_TRACE="$work/login.trace" "$1" >"$work/login.log" 2>&1 &
    local p=$!; pids+=("$p")
    waitfor "started" grep -q 'intro:' "$work/login.trace"
    kill -TERM "$p"; waitend "ended" "$p"
}
run_until_started "$app"
[ ! -e "$autostart" ] && [ -z "$(value_of "$settings" helperLoginItemDone2)" ] || fail "a build-tree copy registers nothing"

installed="$HOME/.local/bin/Tavlo Uploader"
mkdir -p "$(dirname "$installed")"; cp "$app" "$installed"
run_until_started "$installed"
[ -f "$autostart" ] || fail "the installed copy registers at its first start"
grep -qx '\[Desktop Entry\]' "$autostart" && grep -qx 'Type=Application' "$autostart" && grep -qx 'Name=Tavlo Uploader' "$autostart" \
    || fail "entry keys: $(cat "$autostart")"
grep -qx "Exec=\"$installed\"" "$autostart" || fail "entry Exec: $(grep Exec "$autostart")"
[ "$(value_of "$settings" helperLoginItemDone2)" = 1 ] || fail "helperLoginItemDone2 set"

rm "$autostart"
run_until_started "$installed"
[ ! -e "$autostart" ] || fail "registered only once"
carry="$XDG_CONFIG_HOME/PalisorAudio/uploader-login-carry"
printf '  ON \n' >"$carry"
run_until_started "$installed"
[ -f "$autostart" ] && [ ! -e "$carry" ] || fail "\"on\" registers again and is used once"
printf 'off' >"$carry"
run_until_started "$installed"
[ ! -e "$autostart" ] && [ ! -e "$carry" ] || fail "\"off\" removes the entry"
pass "the login item follows the installed location, once, and the carry file"
