#!/usr/bin/env bash
# The receiver's editor on the host's message thread, each figure against its floor in one run, interleaved
# A B B A, on one core, on a display of its own:
#  - opening the editor in a window to the window's first paint (creating the editor and the window, mapping it,
#    painting it), wall time, against JUCE's generic editor for the same processor opened the same way;
#  - one paint of the playing face, CPU time, against blitting the composed picture alone;
#  - one tick of the face's 30 Hz timer while playing, with the repaint it asks for, against the same blit;
#  - the first open in a fresh process (processor created, editor right after it, as at a plug-in's insertion), each
#    in a process of its own, wall time, against JUCE's generic editor's first open, processes in turns;
#  - the message thread's CPU while the open face shows a playing stream, at display scales 1, 1.5 and 2, against
#    the same window blitting a still picture of the face 30 times a second.
# Leaves out: the host's own window around the editor.
#   bench/face.sh   (build first: tools/build.sh --target bench_face)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVLO_BUILD_DIR:-$root/build}/bench"
core="${TAVLO_BENCH_CORE:-1}"
export AVAHI_COMPAT_NOWARN=1 QUORVEL_FACE_ART_DIR="$root/resources/face"
source "$root/tools/peers.sh"
out="$(mktemp)"
trap 'rm -f "$out"; stop_peers' EXIT
start_display

taskset -c "$core" "$build/bench_face" >"$out"
first() { taskset -c "$core" "$build/bench_face" first "$1" | sed -n 's/^first //p'; }
for i in 1 2 3 4 5 6 7; do
  if [ $((i % 2)) -eq 1 ]; then a="$(first receiver)"; b="$(first generic)"; else b="$(first generic)"; a="$(first receiver)"; fi
  echo "pair first open in a fresh process (ms) $a $b" >>"$out"
done

PYTHONPATH="$root/bench" /usr/bin/python3 - "$out" <<'PY'
import statistics, sys
from pairs import finish, read_pairs, report
pairs = read_pairs(sys.argv[1])
report("open to first paint in a window, receiver editor", *pairs["open to first paint in a window (ms)"],
       unit="ms", floor_name="JUCE's generic editor")
report("one paint of the playing face", *pairs["one paint of the playing face (us)"], unit="us",
       floor_name="blitting the composed picture")
tick = pairs["one timer tick while playing, with its repaint (us)"]
report("one timer tick while playing, with its repaint", *tick, unit="us", floor_name="blitting the composed picture")
print("  at 30 ticks a second: %.2f %% of the message thread" % (30 * statistics.median(tick[0]) / 1e4))
# A peer, not a floor: the generic editor's first text has JUCE scan every system font for its default font, which
# the face, drawing with its embedded faces read directly, does not need.
report("first open in a fresh process, receiver editor", *pairs["first open in a fresh process (ms)"], unit="ms",
       floor_name="JUCE's generic editor", may_beat_floor=True)
# The face repaints only what changed, the still picture all of itself: the still picture is the cost of showing
# the face at all, not a lower bound of the face's work.
for scale in ("1.0", "1.5", "2.0"):
    report("message thread while a stream plays, scale " + scale,
           *pairs["message thread while a stream plays at scale %s (%%)" % scale], unit="%",
           floor_name="blitting a still picture 30 times a second", may_beat_floor=True)
finish()
PY
