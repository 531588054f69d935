# Shared test peers: a virtual display and a PulseAudio null sink. Sourced by the test and run scripts.
peers_dir="$(mktemp -d /tmp/tavlo-peers.XXXXXX)"

start_display()
{
    if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then return; fi
    start_private_display 99 "$peers_dir/xvfb.log" "$peers_dir/pids"
}

# start_private_display <first number> <log> <pid file> [screen]: an Xvfb of the caller's own (see start_xvfb),
# 1280x800x24 unless the screen is given, ready for JUCE windows; exports DISPLAY.
start_private_display()
{
    start_xvfb "$1" "${4:-1280x800x24}" "$2" "$3"
    export DISPLAY=":$xvfb_number"
    for _ in $(seq 200); do xdpyinfo >/dev/null 2>&1 && { intern_window_manager_atoms; return; }; sleep 0.05; done
    echo "Xvfb did not start" >&2; return 1
}

# start_xvfb <first number> <screen> <log> <pid file>: starts Xvfb on the first free display number from the
# given one on, appends its pid to the pid file and sets `xvfb_number`. The server is a child of the calling
# shell (not of a `$(...)` subshell that ends at once), so the shell can wait for it when it stops it. Choosing a number and starting the
# server happen under one lock that every display starter of the tests takes: an Xvfb started on a number in
# use from another network namespace would not see the other server's socket and would unlink its file.
# The server runs without GLX: nothing here draws with OpenGL, and GLX's set-up (Mesa) moves the server onto
# every core in turn to learn the cache layout, so one busy core held up the start of every display.
start_xvfb()
{
    local n="$1" lock
    exec {lock}>/tmp/.tavlo-xvfb.lock
    flock "$lock"
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 "$2" -nolisten tcp -noreset -extension GLX {lock}>&- >"$3" 2>&1 &
    echo $! >>"$4"
    for _ in $(seq 200); do [ -e "/tmp/.X$n-lock" ] && break; sleep 0.05; done
    exec {lock}>&-
    xvfb_number="$n"
}

# A bare Xvfb has no window manager, so the atoms one would create do not exist; JUCE looks them up
# without creating them and then sets window properties with atom 0, which kills the program
# (BadAtom). Interning the names (a root property set and removed again) makes them exist; Xvfb runs
# with -noreset so they outlive the client that made them.
intern_window_manager_atoms()
{
    local atom
    for atom in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW WM_CHANGE_STATE WM_STATE _NET_WM_PING \
        _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_NORMAL _NET_WM_WINDOW_TYPE_COMBO _NET_WM_STATE \
        _NET_WM_STATE_HIDDEN _NET_WM_STATE_FULLSCREEN _NET_WM_ALLOWED_ACTIONS _MOTIF_WM_HINTS; do
        xprop -root -f "$atom" 8s -set "$atom" x && xprop -root -remove "$atom"
    done
}

# The daemon and its clients keep their cookie and state under the peers' folder, not in the user's home.
start_audio_sink()
{
    export XDG_RUNTIME_DIR="$peers_dir/runtime"
    mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
    local pulse_home="$peers_dir/pulse-home"
    mkdir -p "$pulse_home/.config/pulse"
    export PULSE_COOKIE="$pulse_home/.config/pulse/cookie"
    HOME="$pulse_home" XDG_CONFIG_HOME="$pulse_home/.config" \
    pulseaudio --daemonize=no --exit-idle-time=-1 -n --system=false --disallow-exit \
        --load=module-native-protocol-unix \
        --load="module-null-sink sink_name=testsink rate=48000" \
        --load=module-always-sink >"$peers_dir/pulse.log" 2>&1 &
    echo $! >>"$peers_dir/pids"
    for _ in $(seq 100); do pactl info >/dev/null 2>&1 && { pactl set-default-sink testsink; return; }; sleep 0.05; done
    echo "PulseAudio did not start" >&2; return 1
}

# A tray host for the uploader's icon (trayer docks XEmbed tray icons).
start_tray_host()
{
    trayer --edge top --align right --widthtype request --height 24 >"$peers_dir/trayer.log" 2>&1 &
    echo $! >>"$peers_dir/pids"
}

# A private session bus with a notification daemon (dunst) on it, for the uploader's notifications.
start_notification_daemon()
{
    dbus-daemon --session --address="unix:dir=$peers_dir" --nofork --print-address=3 3>"$peers_dir/bus.address" &
    echo $! >>"$peers_dir/pids"
    for _ in $(seq 100); do [ -s "$peers_dir/bus.address" ] && break; sleep 0.05; done
    export DBUS_SESSION_BUS_ADDRESS="$(head -1 "$peers_dir/bus.address")"
    dunst >"$peers_dir/dunst.log" 2>&1 &
    echo $! >>"$peers_dir/pids"
}

# end_processes <pid...>: asks each process to end and waits until it has, killing one that is still there after
# 10 s: a daemon still running when its folder is removed writes its files (PulseAudio's runtime folder) back.
# The peers are this shell's children, so `wait` reaps them; one that is not is polled until it is gone.
end_processes()
{
    [ "$#" -gt 0 ] || return 0
    kill "$@" 2>/dev/null || true
    for _ in $(seq 200); do any_running "$@" || break; sleep 0.05; done
    kill -KILL "$@" 2>/dev/null || true
    local p
    for p in "$@"; do wait "$p" 2>/dev/null || true; done
    while any_running "$@"; do sleep 0.05; done
}

# any_running <pid...>: one of the processes has not ended yet (an ended one waiting to be reaped has).
any_running()
{
    local p state
    for p in "$@"; do
        state="$(sed 's/.*) \(.\).*/\1/' "/proc/$p/stat" 2>/dev/null)" || continue
        [ -n "$state" ] && [ "$state" != Z ] && return 0
    done
    return 1
}

stop_peers()
{
    local pids=()
    [ -f "$peers_dir/pids" ] && mapfile -t pids <"$peers_dir/pids"
    end_processes "${pids[@]}"
    rm -rf "$peers_dir"
}
