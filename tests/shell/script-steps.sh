# The steps the uploader's script tests share. A script sources this, then calls make_work once.
# The scripts run with pipefail, so a check reads all of a pipe: `grep -q` stops at its first match, and the writer
# it leaves behind dies of SIGPIPE and fails the check; `grep ... >/dev/null` reads to the end.

# make_work <name>: the script's folder, `$work` (its *.log files are shown when a step fails), and its ending:
# every process in `pids` is killed and waited for, and the folder removed, with the socket files of display `$n`
# when it set one.
make_work()
{
    work="$(mktemp -d "/tmp/tavlo-$1.XXXXXX")"
    pids=()
    n=""
    trap end_work EXIT
}
end_work()
{
    for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    [ -n "$n" ] && rm -f "/tmp/.X11-unix/X$n" "/tmp/.X$n-lock"
    rm -rf "$work"
}

# start_own_display <first number> [screen]: a private display of the script's own (see tools/peers.sh), ended
# with it; its server's pid in `$xvfb`.
start_own_display()
{
    # shellcheck source=../../tools/peers.sh
    source "$(dirname "${BASH_SOURCE[0]}")/../../tools/peers.sh"
    rmdir "$peers_dir"
    start_private_display "$1" "$work/xvfb.log" "$work/xvfb.pid" "${2:-}" || fail "Xvfb did not start"
    xvfb="$(cat "$work/xvfb.pid")"
    pids+=("$xvfb")
    n="${DISPLAY#:}"
}

# start_session_bus: a private session bus, exported. It runs as the script's child rather than forked into a
# session of its own, which would also give it a scheduling group of its own that a busy machine leaves
# unscheduled; its socket lies in the work folder.
start_session_bus()
{
    dbus-daemon --session --address="unix:dir=$work" --nofork --print-address=3 3>"$work/bus.address" &
    pids+=("$!")
    waitfor "the session bus" test -s "$work/bus.address"
    DBUS_SESSION_BUS_ADDRESS="$(head -1 "$work/bus.address")"
    export DBUS_SESSION_BUS_ADDRESS
}

# start_settings_peer <factor>: an XSETTINGS manager of the least kind ($xsettings_peer) publishing that window
# scaling factor; it reads new factors from fd 7 (set_factor), its pid in `$settings_peer`.
start_settings_peer()
{
    rm -f "$work/settings.in" "$work/settings.log"
    mkfifo "$work/settings.in"
    "$xsettings_peer" "$1" <"$work/settings.in" >"$work/settings.log" 2>&1 &
    settings_peer=$!
    pids+=("$settings_peer")
    exec 7>"$work/settings.in"
    waitfor "the settings peer publishes" grep -x ready "$work/settings.log"
}
stop_settings_peer() { exec 7>&-; waitend "the settings peer ends" "$settings_peer"; }
set_factor() # set_factor <factor>: published once the peer answers
{
    echo "$1" >&7
    waitfor "the settings peer sets $1" grep -x "set $1" "$work/settings.log"
}

# use_own_home: the program's home, settings and runtime folders inside `$work`, with none of the switches that
# change what it does; its settings file's path in `$settings`.
use_own_home()
{
    export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime"
    mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
    unset QUORVEL_SETTINGS_NS QV_HELPER_TRACE QUORVEL_HELPER_SNAPSHOT QV_HELPER_SNAP_FACE QV_HELPER_INTRO || true
    settings="$XDG_CONFIG_HOME/PalisorAudio/Quorvel.settings"
}

# use_fake_browser: every way the program may open a web page ($BROWSER, xdg-open's generic desktop and the
# default handler of http and https links) reaches a fake browser that appends each address it is given to
# `$work/opened.txt`. Call after use_own_home.
use_fake_browser()
{
    cat >"$work/browser.sh" <<EOS
#!/bin/sh
printf '%s\n' "\$1" >> "$work/opened.txt"
EOS
    chmod +x "$work/browser.sh"
    export BROWSER="$work/browser.sh" XDG_CURRENT_DESKTOP=X-Generic XDG_DATA_HOME="$work/data"
    mkdir -p "$XDG_DATA_HOME/applications"
    printf '[Desktop Entry]\nType=Application\nName=test browser\nExec=%s %%u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n' \
        "$work/browser.sh" >"$XDG_DATA_HOME/applications/tavlo-test-browser.desktop"
    printf '[Default Applications]\nx-scheme-handler/http=tavlo-test-browser.desktop\nx-scheme-handler/https=tavlo-test-browser.desktop\n' \
        >"$XDG_CONFIG_HOME/mimeapps.list"
}

fail() { echo "FAIL: $*" >&2; for f in "$work"/*.log; do [ -f "$f" ] && { echo "--- $f"; tail -60 "$f"; }; done; exit 1; }
pass() { echo "ok: $*"; }

# waitfor_quietly <command...>: polls until the command succeeds, for $waitfor_seconds (30 unless set); false when
# it never did.
waitfor_quietly()
{
    for _ in $(seq $((${waitfor_seconds:-30} * 20))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
    return 1
}

# waitfor <what> <command...>: the same, failing the test when the command never succeeded.
waitfor()
{
    local what="$1"; shift
    waitfor_quietly "$@" || fail "timed out waiting for: $what"
}

ended() { ! kill -0 "$1" 2>/dev/null; }

# in_another_window <window>: the window sits inside another window (a tray host's, or a window manager's frame),
# not on the root window.
in_another_window()
{
    local parent root
    parent="$(xwininfo -id "$1" -tree | sed -n 's/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p')"
    root="$(xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')"
    [ -n "$parent" ] && [ "$parent" != "$root" ]
}

# waitend <what> <pid>: waits for a process to end. The program's own ending is quick; the kernel's teardown of a
# process that watched folders (inotify) then waits for the watches to be released, which on a busy machine was
# seen to take up to a minute before the process is gone.
waitend() { waitfor_seconds=180 waitfor "$1" ended "$2"; }

#---------------------------------------------------------------------------------------------------------------
# The panel and the tray icon, as the user sees them; the icon's steps look at the copy of the uploader whose pid
# is in $copy, and click the icon whose window is in $icon.
panel_window() { xdotool search --onlyvisible --name '^Tavlo Uploader$' 2>/dev/null | head -1; }
panel_shown() { [ -n "$(panel_window)" ]; }
panel_hidden() { [ -z "$(panel_window)" ]; }
geometry_of() # geometry_of <window>: "x y width height" in the screen's pixels
{
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
        /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {print x, y, w, h}'
}
shown_windows_of() { xdotool search --onlyvisible --pid "$1" 2>/dev/null || true; }

# icon_window: the copy's shown window besides the panel that is 22 pixels wide and $icon_height tall (an extended
# regular expression, 22 unless set; a tray host may make its icons as tall as itself) inside another window.
icon_window()
{
    local w panel; panel="$(panel_window)"
    for w in $(shown_windows_of "$copy"); do
        [ "$w" = "$panel" ] && continue
        xdotool getwindowgeometry "$w" | grep -E "Geometry: 22x${icon_height:-22}\$" >/dev/null || continue
        in_another_window "$w" || continue
        echo "$w"; return 0
    done
    return 1
}
docked() { [ -n "$(icon_window)" ]; }
no_icon() { [ -z "$(shown_windows_of "$copy" | grep -vx "$(panel_window)")" ]; }
click_icon() { sleep 0.5; xdotool mousemove --window "$icon" 11 11 click "$@"; } # apart, as a user's clicks are
menu_open() # a shown window of the copy besides the panel, at least a menu's height
{
    local w panel; panel="$(panel_window)"
    for w in $(shown_windows_of "$copy"); do
        [ "$w" = "$panel" ] && continue
        [ "$(xdotool getwindowgeometry --shell "$w" | sed -n 's/^HEIGHT=//p')" -ge 90 ] && return 0
    done
    return 1
}
menu_closed() { ! menu_open; }

# hover_until_tip: the pointer comes to rest on the icon, away from where clicks land (no tip shows where it was
# last clicked), and stays there while the tooltip is awaited: moving it again at every look would restart the
# tooltip's delay. A pointer that came to rest before the icon was ready comes again.
hover_until_tip()
{
    local tries
    for tries in 1 2 3 4 5 6; do
        xdotool mousemove --window "$icon" 8 15 mousemove --window "$icon" 9 15
        waitfor_seconds=5 waitfor_quietly xdotool search --onlyvisible --name '^tooltip$' && return 0
    done
    return 1
}
