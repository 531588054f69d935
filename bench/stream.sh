#!/usr/bin/env bash
# The stream core's costs, compared in one run:
#  - packets handled per second on one core, plain and sealed (136-frame packets), against libsodium's bare
#    XChaCha20-Poly1305 decrypt of the same sealed bytes;
#  - JitterBuffer::write + read of 512-frame stereo blocks against memcpy of the same frames in and out.
#   bench/stream.sh   (build first: tools/build.sh --target bench_stream)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVLO_BUILD_DIR:-$root/build}/bench"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT

taskset -c 0 "$build/bench_stream" --benchmark_format=json --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true >"$out"

PYTHONPATH="$root/bench" /usr/bin/python3 - "$out" <<'PY'
import sys
from benchjson import median_reader
median_ns = median_reader(sys.argv[1])
decrypt = median_ns("BM_SodiumDecryptOnly")
print("packets handled per second on one core (136 frames), against libsodium's bare decrypt of the same bytes:")
for label, name in (("plain", "BM_HandlePlainPacket"), ("sealed", "BM_HandleSealedPacket")):
    t = median_ns(name)
    print("  %-7s %10.0f packets/s   %.2f x the decrypt-only rate" % (label, 1e9 / t, decrypt / t))
print("  decrypt %10.0f packets/s" % (1e9 / decrypt))
jitter, copy = median_ns("BM_JitterWriteRead"), median_ns("BM_MemcpyWriteRead")
print("JitterBuffer write + read of 512-frame blocks: %.2f x the time of memcpy in and out" % (jitter / copy))
PY
