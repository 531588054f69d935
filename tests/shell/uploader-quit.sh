#!/usr/bin/env bash
# Tavlo Uploader ending while a bounce uploads to a service that reads it slowly: SIGTERM (the session ending)
# ends the program at once, cancelling the upload, and the next start sends the file again.
# Runs in namespaces of its own (the stand-in's fixed port). Usage: uploader-quit.sh <TavloUploader executable>
set -euo pipefail
app="$1"
root="$(cd "$(dirname "$0")/../.." && pwd)"

waitfor_seconds=60
source "$(dirname "$0")/script-steps.sh"
make_work quit

start_own_display 140

use_own_home
unset QUORVEL_UPLOAD_URL || true
music="$work/music"; mkdir -p "$music/tavlo/Bounced"
export QUORVEL_MUSIC_DIR="$music"
use_fake_browser

port=47780
api="http://127.0.0.1:$port"
/usr/bin/python3 "$root/tools/standin.py" --port "$port" --data-dir "$work/store" >"$work/standin.log" 2>&1 &
pids+=("$!")
waitfor "the stand-in" curl -fs "$api/_standin/requests"
uploads() { curl -fs "$api/_standin/requests" | python3 -c '
import json, sys
records = [r for r in json.load(sys.stdin) if r["route"] == "upload"]
print(len(records), sum(1 for r in records if r.get("answered") == 200))'; }

mkdir -p "$XDG_CONFIG_HOME/PalisorAudio"
cat >"$XDG_CONFIG_HOME/PalisorAudio/Quorvel.settings" <<EOS
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="introSeen" val="1"/>
  <VALUE name="listenLaterToken" val="tok-quit"/>
  <VALUE name="bounceFolder" val="$music/tavlo"/>
</PROPERTIES>
EOS
# A bounce near the account's limit, whose upload takes long to prepare and to send.
head -c $((480 * 1024 * 1024)) /dev/zero >"$music/tavlo/Bounced/late take.wav"

# The service reads 64 KiB a second: the upload would take about two hours.
curl -fs -X POST -d '{"route": "upload", "readBytesPerSecond": 65536, "times": 1}' "$api/_standin/answer" >/dev/null

"$app" >"$work/uploader.log" 2>&1 &
uploader=$!
pids+=("$uploader")
# The watcher records the upload's start in its store (saved at once) just before it asks the client for it.
waitfor "the bounce's upload to start" grep -q 'val="uploading"' "$XDG_CONFIG_HOME/PalisorAudio/VerdaneBounce.settings"

# The program's last step in ending is removing its single-instance socket: that is when it has ended, whatever
# the kernel's teardown of the process takes afterwards.
socket="$XDG_RUNTIME_DIR/PalisorAudio.uploader.sock"
[ -S "$socket" ] || fail "the uploader holds no single-instance socket"
start=$(date +%s.%N)
kill -TERM "$uploader"
waitfor "the uploader ends" sh -c "[ ! -e '$socket' ]"
seconds=$(awk -v a="$(date +%s.%N)" -v b="$start" 'BEGIN {printf "%.2f", a - b}')
waitend "the uploader's process is gone" "$uploader"
# The program's own bound is 1 s; the check leaves room for a loaded machine and still tells it from a quit that
# waits for the transfer.
awk -v s="$seconds" 'BEGIN {exit !(s < 1.5)}' || fail "SIGTERM during an upload took $seconds s to end the uploader"
pass "SIGTERM during an upload ended the uploader in $seconds s"
[ -e "$music/tavlo/Bounced/late take.wav" ] || fail "the cancelled bounce left Bounced"
[ "$(uploads | cut -d' ' -f2)" = "0" ] || fail "uploads answered after the quit: $(uploads)"

# The next start sends the bounce again, at the service's normal pace.
"$app" >"$work/uploader2.log" 2>&1 &
uploader=$!
pids+=("$uploader")
waitfor "the bounce sent at the next start" sh -c "[ -e \"$music/tavlo/Uploaded/late take.wav\" ]"
[ "$(uploads | cut -d' ' -f2)" = "1" ] || fail "uploads answered after the next start: $(uploads)"
pass "the next start sent the bounce once"
kill -TERM "$uploader"
wait "$uploader" || true
