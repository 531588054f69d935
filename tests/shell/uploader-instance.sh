#!/usr/bin/env bash
# Tavlo Uploader's single-instance socket as other programs meet it: connections that send nothing do not hold
# up the running copy, and without a usable folder for the socket the uploader says why it runs unguarded.
# Runs in network, mount and PID namespaces of its own (needs root), with a /tmp of its own: the fallback
# folder for the socket lies in /tmp, and this test makes it another user's.
# Usage: uploader-instance.sh <TavloUploader executable>
set -euo pipefail
if [ "$$" != 1 ]; then
    exec unshare --net --mount --pid --fork --kill-child --mount-proc "$0" "$@"
fi
app="$1"
root="$(cd "$(dirname "$0")/../.." && pwd)"
ip link set lo up
# The checkout and the build may lie in /tmp themselves: they are bound into the new /tmp where they were.
mount -t tmpfs tavlo-instance-stash /mnt
mkdir /mnt/tmp
mount --bind /tmp /mnt/tmp
mount -t tmpfs -o mode=1777 tavlo-instance-tmp /tmp
for kept in "$root" "$(dirname "$app")"; do
    case "$kept" in
        /tmp/*) [ -d "$kept" ] || { mkdir -p "$kept"; mount --bind "/mnt$kept" "$kept"; } ;;
    esac
done

source "$(dirname "$0")/script-steps.sh"
make_work instance

start_own_display 99
# A tray host, so that the icon has a home and the panel starts hidden.
trayer --edge top --align right --widthtype request --height 24 --transparent false >"$work/trayer.log" 2>&1 &
pids+=("$!")
waitfor "tray host" xdotool search --onlyvisible --class trayer

use_own_home
mkdir -p "$(dirname "$settings")" "$work/music/tavlo"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="introSeen" val="1"/>\n  <VALUE name="bounceFolder" val="%s"/>\n</PROPERTIES>\n' \
    "$work/music/tavlo" >"$settings"
panel_shown() { [ -n "$(xdotool search --onlyvisible --name '^Tavlo Uploader$' 2>/dev/null | head -1)" ]; }
panel_hidden() { ! panel_shown; }

#---------------------------------------------------------------------------------------------------------------
# Eight connections that send nothing, made before a second start: the second start is answered while they
# are all still open, so none of them held the running copy up.
QV_HELPER_TRACE="$work/first.trace" "$app" >"$work/first.log" 2>&1 &
first=$!; pids+=("$first")
waitfor "the start-up line" grep -q 'intro: seen, and a folder exists' "$work/first.trace"
panel_hidden || fail "the panel starts hidden"

socket="$XDG_RUNTIME_DIR/PalisorAudio.uploader.sock"
/usr/bin/python3 - "$socket" "$work" <<'EOS' &
import os, select, socket, sys, time
path, work = sys.argv[1], sys.argv[2]
peers = []
for _ in range(8):
    peer = socket.socket(socket.AF_UNIX)
    peer.connect(path)
    peers.append(peer)
open(os.path.join(work, "connected"), "w").close()
while not os.path.exists(os.path.join(work, "check")):
    time.sleep(0.05)
readable = select.select(peers, [], [], 0)[0]
with open(os.path.join(work, "result.part"), "w") as out:
    out.write(f"open={len(peers) - len(readable)}\n")
os.rename(os.path.join(work, "result.part"), os.path.join(work, "result"))
EOS
pids+=($!)
waitfor "eight silent connections" test -e "$work/connected"
"$app" >"$work/second.log" 2>&1 || fail "the second start exits 0"
waitfor "the running copy shows its panel" panel_shown
touch "$work/check"
waitfor "the silent connections checked" test -e "$work/result"
[ "$(cat "$work/result")" = "open=8" ] || fail "silent connections when the second start was answered: $(cat "$work/result")"
kill -TERM "$first"; waitend "the first copy ends" "$first"
[ ! -e "$socket" ] || fail "the socket is removed at the end"
pass "connections that send nothing do not hold up a second start"

#---------------------------------------------------------------------------------------------------------------
# No XDG_RUNTIME_DIR, and the fallback folder in /tmp belongs to another user: the uploader runs without the
# single-instance guard and says why.
fallback="/tmp/tavlo-$(id -u)"
mkdir -m 700 "$fallback"; chown 65534:65534 "$fallback"
( unset XDG_RUNTIME_DIR; QV_HELPER_TRACE="$work/unguarded.trace" exec "$app" ) >"$work/unguarded.log" 2>&1 &
unguarded=$!; pids+=("$unguarded")
waitfor "the unguarded start-up line" grep -q 'intro:' "$work/unguarded.trace"
grep -qx "single instance: no guard - XDG_RUNTIME_DIR is not set and $fallback cannot hold the socket: it belongs to another user (uid 65534)" \
    "$work/unguarded.log" || fail "the reason for running without the guard is logged"
[ -z "$(ls -A "$fallback")" ] || fail "nothing is put into another user's folder"
kill -TERM "$unguarded"; waitend "the unguarded copy ends" "$unguarded"
pass "without a usable socket folder the uploader says why it runs unguarded"
