#!/usr/bin/env bash
# Tavlo Uploader beside desktop services that do not answer: a notification server that owns its name on the
# session bus but never replies holds up neither the start nor the end; and a start while another copy still
# holds the single-instance claim without answering (as a copy does while it ends) waits for it and then runs.
# Usage: uploader-silent-services.sh <TavloUploader executable>
set -euo pipefail
app="$1"

source "$(dirname "$0")/script-steps.sh"
make_work silent

start_own_display 150
use_own_home
mkdir -p "$(dirname "$settings")" "$work/music/tavlo"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="introSeen" val="1"/>\n  <VALUE name="bounceFolder" val="%s"/>\n</PROPERTIES>\n' \
    "$work/music/tavlo" >"$settings"
socket="$XDG_RUNTIME_DIR/PalisorAudio.uploader.sock"

# A private session bus with a notification server that takes its name and never answers a call.
start_session_bus
/usr/bin/python3 -c '
import time, dbus
bus = dbus.SessionBus()
bus.request_name("org.freedesktop.Notifications")
print("ready", flush=True)
time.sleep(3600)' >"$work/silent.log" 2>&1 &
pids+=("$!")
waitfor "the silent notification server" grep -q ready "$work/silent.log"

#---------------------------------------------------------------------------------------------------------------
# The uploader asks the server about itself at start-up; that question must not hold up the end. (D-Bus gives
# an unanswered call 25 s: an end that waits for it is far past this bound.)
QV_HELPER_TRACE="$work/first.trace" "$app" >"$work/first.log" 2>&1 &
first=$!; pids+=("$first")
waitfor "the start-up line" grep -q 'intro: seen' "$work/first.trace"
kill -TERM "$first"
waitfor_seconds=10 waitfor "the uploader ends beside the silent server" ended "$first"
status=0; wait "$first" || status=$?
[ "$status" = 0 ] || fail "the uploader ended with status $status"
[ ! -e "$socket" ] || fail "the socket is removed at the end"
pass "a notification server that never answers holds up no end"

#---------------------------------------------------------------------------------------------------------------
# A copy that holds the claim but no longer answers on its socket: a new start waits for it to let go, then runs.
lock="$XDG_RUNTIME_DIR/PalisorAudio.uploader.lock"
flock "$lock" sh -c 'touch "$0"; while [ ! -e "$0.release" ]; do sleep 0.05; done' "$work/claim" &
holder=$!; pids+=("$holder")
waitfor "the claim held" test -e "$work/claim"
QV_HELPER_TRACE="$work/second.trace" "$app" >"$work/second.log" 2>&1 &
second=$!; pids+=("$second")
waitfor "the start waits for the ending copy" grep -q 'another copy is starting or ending - waiting for it' "$work/second.log"
touch "$work/claim.release"
waitend "the holder lets go" "$holder"
waitfor "the waiting start runs" grep -q 'intro: seen' "$work/second.trace"
[ -S "$socket" ] || fail "the start that waited holds the socket"
kill -TERM "$second"; waitend "the second copy ends" "$second"
pass "a start while another copy ends waits for it and then runs"
