#!/usr/bin/env bash
# Tavlo Uploader losing its X display (log-out, a crashed X server) while it watches a bounce folder and
# shows its panel: it ends in order, with the panel's position stored, its socket removed and status 0.
# Usage: uploader-display-loss.sh <TavloUploader executable>
set -euo pipefail
if [ "$$" != 1 ]; then
    # Again as the first process of a PID namespace of its own (needs root): whatever the uploader starts
    # ends with the test, also when the test is killed.
    exec unshare --pid --fork --kill-child --mount-proc "$0" "$@"
fi
app="$1"

source "$(dirname "$0")/script-steps.sh"
make_work display-loss

start_own_display 140

use_own_home
mkdir -p "$work/music/tavlo" "$(dirname "$settings")"
cat >"$settings" <<EOS
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="introSeen" val="1"/>
  <VALUE name="listenLaterToken" val="tok-display"/>
  <VALUE name="bounceFolder" val="$work/music/tavlo"/>
</PROPERTIES>
EOS
value_of() { sed -n "s/.*name=\"$2\" val=\"\([^\"]*\)\".*/\1/p" "$1"; }

QV_HELPER_TRACE="$work/uploader.trace" "$app" >"$work/uploader.log" 2>&1 &
uploader=$!; pids+=("$uploader")
waitfor "the start-up line" grep -q 'intro: seen, and a folder exists' "$work/uploader.trace"
"$app" >/dev/null 2>&1
waitfor "the panel shown by a second start" panel_window
eval "$(xdotool getwindowgeometry --shell "$(panel_window)")"
[ -z "$(value_of "$settings" helperWinX)" ] || fail "no position stored before the end"

# The X server goes away at once, as a crashed one does.
kill -KILL "$xvfb"
waitend "the uploader ends with its display" "$uploader"
status=0; wait "$uploader" || status=$?
[ "$status" = 0 ] || fail "the uploader ended with status $status"
[ "$(value_of "$settings" helperWinX)" = "$X" ] && [ "$(value_of "$settings" helperWinY)" = "$Y" ] \
    || fail "the position stored when the display went ($X,$Y): $(cat "$settings")"
[ "$(value_of "$settings" listenLaterToken)" = tok-display ] || fail "the settings kept"
[ ! -e "$XDG_RUNTIME_DIR/PalisorAudio.uploader.sock" ] || fail "the socket is removed when the display goes"
echo "ok: losing the display ends the uploader in order"

#---------------------------------------------------------------------------------------------------------------
# The session ends as a log-out does: SIGTERM, and the X server goes before the uploader is through its end. The
# tray's thread, with a connection of its own, meets the loss while the end waits for it: it must not hold it.
rm -f "$work/xvfb.pid"
start_own_display 141
QV_HELPER_TRACE="$work/ending.trace" "$app" >"$work/ending.log" 2>&1 &
ending=$!; pids+=("$ending")
waitfor "the second start-up line" grep -q 'intro: seen, and a folder exists' "$work/ending.trace"
kill -STOP "$ending"
kill -TERM "$ending"
kill -KILL "$xvfb"
waitend "the X server is gone" "$xvfb"
kill -CONT "$ending"
waitfor_seconds=20 waitfor "the uploader ends though its display went during the end" ended "$ending"
[ ! -e "$XDG_RUNTIME_DIR/PalisorAudio.uploader.sock" ] || fail "the socket is removed when the display goes"
echo "ok: losing the display while ending ends the uploader"
