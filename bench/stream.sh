#!/usr/bin/env bash
# The stream core's costs, compared in one run:
#  - packets handled per second on one core, plain and sealed (136-frame packets), against libsodium's bare
#    XChaCha20-Poly1305 decrypt of the same sealed bytes;
#  - JitterBuffer::write + read of 512-frame stereo blocks against memcpy of the same frames in and out;
#  - the audio thread's longest wait in JitterBuffer::read while the packet thread changes the rate (a new
#    ring each time) against the same reads without rate changes (two threads, so not pinned to one core).
#   bench/stream.sh   (build first: tools/build.sh --target bench_stream)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVLO_BUILD_DIR:-$root/build}/bench"
out="$(mktemp)"
waits="$(mktemp)"
trap 'rm -f "$out" "$waits"' EXIT

taskset -c 0 "$build/bench_stream" --benchmark_format=json --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true --benchmark_filter='^BM_(Handle|Sodium|Jitter|Memcpy)' >"$out"
"$build/bench_stream" --benchmark_format=json --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_filter='^BM_LongestReadWait' >"$waits"

PYTHONPATH="$root/bench" /usr/bin/python3 - "$out" "$waits" <<'PY'
import sys
from benchjson import median_counter, median_reader
median_ns = median_reader(sys.argv[1])
decrypt = median_ns("BM_SodiumDecryptOnly")
print("packets handled per second on one core (136 frames), against libsodium's bare decrypt of the same bytes:")
for label, name in (("plain", "BM_HandlePlainPacket"), ("sealed", "BM_HandleSealedPacket")):
    t = median_ns(name)
    print("  %-7s %10.0f packets/s   %.2f x the decrypt-only rate" % (label, 1e9 / t, decrypt / t))
print("  decrypt %10.0f packets/s" % (1e9 / decrypt))
jitter, copy = median_ns("BM_JitterWriteRead"), median_ns("BM_MemcpyWriteRead")
print("JitterBuffer write + read of 512-frame blocks: %.2f x the time of memcpy in and out" % (jitter / copy))
plain = median_counter(sys.argv[2], "BM_LongestReadWaitPlain/iterations:200000", "longest_read_us")
changes = median_counter(sys.argv[2], "BM_LongestReadWaitDuringRateChanges/iterations:200000", "longest_read_us")
print("longest read wait over 200000 reads (median of 5): %.0f us during 48 <-> 384 kHz rate changes, %.0f us without"
      " (%.1f x)"
      % (changes, plain, changes / plain))
PY
