#!/usr/bin/env bash
# The bounce watcher's costs with a large history, each against its floor in one interleaved run (bench/pairs.py):
# start-up with 100,000 past bounces and 10,000 waiting files against a bare read of the state store and a readdir
# + stat of "Bounced"; one store save against a bare write and sync of its bytes (both on a tmpfs, so the disk's
# sync leaves the save's own cost), and the bytes that save writes against the changed record's own (a save that
# writes again what it did not change fails the run); one tick over the 10,000 waiting files and one event-batch
# scan of them, all of it (the watcher's worker included), against a bare readdir + stat of "Bounced"; for
# start-up, the tick and the scan, the message thread's longest step against the same floor and against one frame
# (16 ms, the goal); one more bounce with 100,000 past bounces against the same with an empty store (a comparison
# of two costs, not a floor). The bounces are sent to the service stand-in on loopback. Left out: the file-system
# events' own thread and the panel.
# Usage: bench/bounce.sh [build dir] [pairs]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${TAVLO_BUILD_DIR:-$root/build}}"
pairs="${2:-7}"
port=47783
work="$(mktemp -d /tmp/tavlo-bounce-bench.XXXXXX)"
memory="$(mktemp -d /dev/shm/tavlo-bounce-bench.XXXXXX)"
standin_pid=""
cleanup() { [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null; rm -rf "$work" "$memory"; }
trap cleanup EXIT

/usr/bin/python3 "$root/tools/standin.py" --port "$port" --data-dir "$work/store" >"$work/standin.log" 2>&1 &
standin_pid=$!
for _ in $(seq 100); do curl -fs "http://127.0.0.1:$port/_standin/requests" >/dev/null && break; sleep 0.05; done

QUORVEL_UPLOAD_URL="http://127.0.0.1:$port/api/upload" TMPDIR="$work" TAVLO_BENCH_MEMORY_DIR="$memory" \
    taskset -c 0 "$build/bench/bench_bounce" "$pairs" >"$work/samples.json"

PYTHONPATH="$root/bench" /usr/bin/python3 - "$work/samples.json" <<'PY'
import json, sys
import pairs
import statistics
broken = []
for f in json.load(open(sys.argv[1])):
    pairs.report(f["name"], f["figure"], f["floor"], floor_name=f["floor_name"], may_beat_floor=f["may_beat_floor"])
    most = f.get("most_times_floor", 0)
    if most > 0 and statistics.median(f["figure"]) > most * statistics.median(f["floor"]):
        print("  BROKEN: %s is over %g times its floor: it does work it was not asked for" % (f["name"], most))
        broken.append(f["name"])
if broken:
    print("benchmark broken: " + ", ".join(broken), file=sys.stderr)
    sys.exit(1)
pairs.finish()
PY
