#!/usr/bin/env bash
# Tavlo Uploader's first run, on a display of its own (the window opens under the pointer, where another suite's
# window may be): it opens its panel (the intro, behind the sign-in face while
# signed out) in a window of the signed-out face's size (388 x 312), and ends on SIGTERM (a session's log-out).
set -euo pipefail
app="$1"
home="$(mktemp -d)"
pid=""
xvfb=""
n=""
cleanup()
{
    end_processes $pid $xvfb
    [ -n "$n" ] && rm -f "/tmp/.X11-unix/X$n" "/tmp/.X$n-lock"
    rm -rf "$home"
}
trap cleanup EXIT

# shellcheck source=../../tools/peers.sh
source "$(dirname "$0")/../../tools/peers.sh"
rmdir "$peers_dir"
start_private_display 160 /dev/null "$home/xvfb.pid"
xvfb="$(cat "$home/xvfb.pid")"
n="${DISPLAY#:}"

mkdir -m 700 "$home/runtime"
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/runtime" "$app" >"$home/app.log" 2>&1 &
pid=$!

geometry=""
for _ in $(seq 100); do
    geometry="$(xwininfo -root -tree 2>/dev/null | sed -n 's/.*"Tavlo Uploader": ("Tavlo Uploader" "Tavlo Uploader")  \([0-9]*x[0-9]*\)+.*/\1/p' | head -1)" || true
    [ -n "$geometry" ] && break
    sleep 0.1
done
echo "window: ${geometry:-none}"
[ "$geometry" = "388x312" ] || { cat "$home/app.log"; exit 1; }

kill -TERM "$pid"
for _ in $(seq 50); do
    if ! kill -0 "$pid" 2>/dev/null; then
        rc=0; wait "$pid" || rc=$?; pid=""
        [ "$rc" = 0 ] || { echo "the uploader ended with $rc on SIGTERM" >&2; exit 1; }
        exit 0
    fi
    sleep 0.1
done
echo "the uploader did not end on SIGTERM" >&2
exit 1
