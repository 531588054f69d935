#!/usr/bin/env bash
# The receiver processor's costs, each figure against its floor in one run, interleaved A B B A, on one core:
#  - processBlock of 512-frame blocks at 48 kHz in a tight loop (direct copy; 44.1 -> 48 kHz conversion with
#    talkback), the calling thread's CPU time, against memcpy of the same frames into the same output buffer;
#  - one second of audio at a host's pace (a block every 10.7 ms), the whole process's CPU (the instance's
#    threads included), one instance with packets handed to its engine, against memcpy of the same blocks at the
#    same pace;
#  - 32 instances at a host's pace, streamed over loopback UDP by a sender in another process (on a core of its
#    own): the audio thread, the 32 packet threads and the whole process, each against the same work done plainly
#    (memcpy of the blocks at the same pace, 32 threads doing a blocking recv and copy of the same streams);
#  - create -> first block -> destroy, wall time, against an empty JUCE instrument; and peak memory of each,
#    one process per sample.
# Leaves out: the editor (bench/face.sh).
# Beside a running avahi-daemon, so discovery really browses.
#   bench/processor.sh   (build first: tools/build.sh --target bench_processor bench_processor_memory; needs root
#   for the avahi-daemon's network namespace)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVLO_BUILD_DIR:-$root/build}/bench"
core="${TAVLO_BENCH_CORE:-1}"
export AVAHI_COMPAT_NOWARN=1 TAVLO_BENCH_SENDER_CORE="${TAVLO_BENCH_SENDER_CORE:-0}"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT

taskset -c "$core" "$root/tests/scripts/avahi-netns.sh" "$build/bench_processor" >"$out"
for i in 1 2 3 4 5; do
    if [ $((i % 2)) = 1 ]; then kinds="receiver empty"; else kinds="empty receiver"; fi
    for kind in $kinds; do
        echo "$kind $(taskset -c "$core" "$build/bench_processor_memory" "$kind" | awk '{print $2}')" >>"$out.memory"
    done
done
awk '$1 == "receiver" { r[++nr] = $2 } $1 == "empty" { e[++ne] = $2 }
     END { for (i = 1; i <= nr; i++) print "pair peak memory growth (KiB)", r[i], e[i] }' "$out.memory" >>"$out"
rm -f "$out.memory"

PYTHONPATH="$root/bench" /usr/bin/python3 - "$out" <<'PY'
import sys
from pairs import finish, read_notes, read_pairs, report
pairs = read_pairs(sys.argv[1])
floors = {"ns": "memcpy of the same frames", "% of a core": "memcpy at the same pace",
          "ms": "empty JUCE instrument", "KiB": "empty JUCE instrument"}
over_udp = {"audio thread": "memcpy at the same pace",
            "packet threads": "32 threads doing a blocking recv and copy",
            "whole process": "memcpy at the same pace + 32 recv and copy threads"}
for name, (figure, floor) in pairs.items():
    unit = name[name.rindex("(") + 1:-1]
    floor_name = floors[unit]
    for part, part_floor in over_udp.items():
        if "over UDP" in name and part in name:
            floor_name = part_floor
    report(name[:name.rindex(" (")], figure, floor, unit=unit, floor_name=floor_name)
for note in read_notes(sys.argv[1]):
    print("  " + note)
finish()
PY
