#!/usr/bin/env bash
# The receiver processor's costs, compared in one run (medians of randomly interleaved repetitions):
#  - processBlock of 512-frame blocks at 48 kHz (direct copy, and 44.1 -> 48 kHz conversion with talkback)
#    against memcpy of the same frames;
#  - the share of one core per second of audio when blocks come at a host's pace (one every 10.7 ms), for the
#    whole process (the engine's threads included), against memcpy called at the same pace;
#  - instantiation: wall time of create -> first block -> destroy, against an empty JUCE instrument, beside a
#    running avahi-daemon (so discovery really browses), and peak memory of each.
#   bench/processor.sh   (build first: tools/build.sh --target bench_processor bench_processor_memory; needs root
#   for the avahi-daemon's network namespace)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVLO_BUILD_DIR:-$root/build}/bench"
export AVAHI_COMPAT_NOWARN=1
out="$(mktemp)"
trap 'rm -f "$out"' EXIT

"$root/tests/scripts/avahi-netns.sh" "$build/bench_processor" --benchmark_format=json --benchmark_repetitions=5 \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true >"$out"
receiver_kib="$("$build/bench_processor_memory" receiver | awk '{print $2}')"
empty_kib="$("$build/bench_processor_memory" empty | awk '{print $2}')"

PYTHONPATH="$root/bench" /usr/bin/python3 - "$out" "$receiver_kib" "$empty_kib" <<'PY'
import json, sys
from benchjson import median_reader
median_cpu_ns = median_reader(sys.argv[1])
runs = json.load(open(sys.argv[1]))["benchmarks"]
scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}

def median_real_ns(prefix):
    for r in runs:
        if r["run_name"].startswith(prefix) and r.get("aggregate_name") == "median":
            return r["real_time"] * scale[r["time_unit"]]
    raise SystemExit("missing " + prefix)

floor = median_cpu_ns("BM_Memcpy")
print("processBlock, 512 frames at 48 kHz, in a tight loop (median CPU time) against memcpy of the same frames:")
for label, name in (("direct copy", "BM_ProcessDirect"), ("44.1 -> 48 kHz + talkback", "BM_ProcessConvertedWithTalkback")):
    print("  %-26s %7.1f x memcpy" % (label, median_cpu_ns(name) / floor))
print("at a host's pace (a block every 10.7 ms), share of one core per second of audio, whole process:")
pace_floor = median_real_ns("BM_HostPaceMemcpy")
for label, name in (("memcpy", "BM_HostPaceMemcpy"), ("direct copy", "BM_HostPaceDirect"),
                    ("44.1 -> 48 kHz + talkback", "BM_HostPaceConvertedWithTalkback")):
    t = median_real_ns(name)
    print("  %-26s %7.3f %% of a core  (%.1f x memcpy at the same pace)" % (label, 100 * t / 1e9, t / pace_floor))
receiver, empty = median_real_ns("BM_InstantiateReceiver"), median_real_ns("BM_InstantiateEmptyInstrument")
print("create -> first block -> destroy, wall time with avahi-daemon running: receiver %.1f ms, empty instrument "
      "%.1f us (%.0f x)" % (receiver / 1e6, empty / 1e3, receiver / empty))
r_kib, e_kib = int(sys.argv[2]), int(sys.argv[3])
print("peak memory growth: receiver %d KiB, empty instrument %d KiB (%.1f x)" % (r_kib, e_kib, r_kib / max(e_kib, 1)))
PY
