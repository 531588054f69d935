#!/usr/bin/env bash
# The stream core's costs, each figure against its floor in one run, interleaved A B B A, CPU time of the thread:
#  - the packet handler on packets of the largest size the UDP path reads (131 frames, 1108 bytes sealed):
#    plain against memcpy of their samples, sealed against libsodium's bare decrypt of the same bytes;
#  - JitterBuffer::write + read of 512-frame stereo blocks against memcpy of the same frames in and out;
#  - the audio thread's costliest JitterBuffer::read while the packet thread changes the rate (a new ring each
#    time) beside the same reads without rate changes: two threads, not pinned to one core; each read is timed
#    on the reader's own CPU clock (its preemption is the scheduler's, not the read's), and the reads that slept
#    on the buffer's lock are counted. The pair is a comparison: either may come out ahead.
# Leaves out: the socket (a bare recv is the floor of that, and the handler never sees it).
#   bench/stream.sh   (build first: tools/build.sh --target bench_stream)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVLO_BUILD_DIR:-$root/build}/bench"
core="${TAVLO_BENCH_CORE:-1}"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT

taskset -c "$core" "$build/bench_stream" packets >"$out"
"$build/bench_stream" waits >>"$out"

PYTHONPATH="$root/bench" /usr/bin/python3 - "$out" <<'PY'
import sys
from pairs import finish, read_notes, read_pairs, report
pairs = read_pairs(sys.argv[1])
report("plain packet handled", *pairs["plain packet handled (ns)"], unit="ns",
       floor_name="memcpy of its samples")
report("sealed packet handled", *pairs["sealed packet handled (ns)"], unit="ns",
       floor_name="libsodium's bare decrypt of the same bytes")
report("JitterBuffer write + read of a 512-frame block", *pairs["JitterBuffer write + read of a 512-frame block (ns)"],
       unit="ns", floor_name="memcpy in and out")
report("costliest of 200000 reads (its own CPU time) during 48 <-> 384 kHz rate changes",
       *pairs["longest read's own CPU time during 48 <-> 384 kHz rate changes (us)"], unit="us",
       floor_name="the same reads without rate changes", may_beat_floor=True)
for note in read_notes(sys.argv[1]):
    print("  " + note)
finish()
PY
