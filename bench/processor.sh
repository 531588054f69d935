#!/usr/bin/env bash
# The receiver processor's costs, compared in one run:
#  - processBlock of 512-frame blocks at 48 kHz (direct copy, and 44.1 -> 48 kHz conversion with talkback)
#    against a plain copy of the same frames, with each one's share of one core per second of audio;
#  - instantiation (constructor to first processed block): time and peak memory against an empty JUCE
#    instrument built the same way.
#   bench/processor.sh   (build first: tools/build.sh --target bench_processor bench_processor_memory)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVLO_BUILD_DIR:-$root/build}/bench"
export AVAHI_COMPAT_NOWARN=1
out="$(mktemp)"
trap 'rm -f "$out"' EXIT

"$build/bench_processor" --benchmark_format=json --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true >"$out"
receiver_kib="$("$build/bench_processor_memory" receiver | awk '{print $2}')"
empty_kib="$("$build/bench_processor_memory" empty | awk '{print $2}')"

PYTHONPATH="$root/bench" /usr/bin/python3 - "$out" "$receiver_kib" "$empty_kib" <<'PY'
import sys
from benchjson import median_reader
median_ns = median_reader(sys.argv[1])
block_ns = 512 / 48000 * 1e9
copy = median_ns("BM_PlainCopy")
print("processBlock, 512 frames at 48 kHz (median CPU time; share of one core per second of audio):")
for label, name in (("plain copy", "BM_PlainCopy"), ("direct copy", "BM_ProcessDirect"),
                    ("44.1 -> 48 kHz + talkback", "BM_ProcessConvertedWithTalkback")):
    t = median_ns(name)
    print("  %-26s %6.1f x plain copy   %.4f %% of a core" % (label, t / copy, 100 * t / block_ns))
receiver, empty = median_ns("BM_InstantiateReceiver"), median_ns("BM_InstantiateEmptyInstrument")
print("instantiation to the first block: receiver %.0f x the empty instrument's time" % (receiver / empty))
r_kib, e_kib = int(sys.argv[2]), int(sys.argv[3])
print("peak memory growth: receiver %d KiB, empty instrument %d KiB (%.1f x)" % (r_kib, e_kib, r_kib / max(e_kib, 1)))
PY
