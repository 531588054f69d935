#!/usr/bin/env bash
# Upload throughput and memory: a file sent to the service stand-in on loopback through the service client
# (bench_upload, a process that uploads the file once, as the uploader does) and, as its peer, with `curl -F` of
# the same file and the same form fields, in interleaved pairs (bench/pairs.py). curl does the same libcurl work,
# so it is no floor: the two land on either side of each other, and the ratio and its range are the figure. Both
# leave out their process's start: the client's time runs from asking for the upload to its result on the message
# thread (bench_upload's "seconds"), curl's is its own transfer time (-w %{time_total}).
# Memory: the client's peak resident set above its resident set just before the upload (the idle client), and
# curl's whole peak for comparison.
# Usage: bench/upload.sh [build dir] [MiB ...] [pairs]   (defaults: build, 200 and 500 MiB, 5 pairs)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
sizes="${2:-200 500}"
pairs="${3:-5}"
port=47781
work="$(mktemp -d /tmp/tavlo-upload-bench.XXXXXX)"
standin_pid=""
cleanup() { [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

/usr/bin/python3 "$root/tools/standin.py" --port "$port" --data-dir "$work/store" >"$work/standin.log" 2>&1 &
standin_pid=$!
for _ in $(seq 100); do curl -fs "http://127.0.0.1:$port/_standin/requests" >/dev/null && break; sleep 0.05; done

for megabytes in $sizes; do
    head -c "$((megabytes * 1024 * 1024))" /dev/urandom >"$work/take-$megabytes.wav"
done

BENCH_ROOT="$root" BENCH_CLIENT="$build/bench/bench_upload" BENCH_WORK="$work" BENCH_PORT="$port" \
    BENCH_SIZES="$sizes" BENCH_PAIRS="$pairs" /usr/bin/python3 - <<'EOF'
import glob
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.environ["BENCH_ROOT"], "bench"))
import pairs  # noqa: E402

work = os.environ["BENCH_WORK"]
url = "http://127.0.0.1:%s/api/upload" % os.environ["BENCH_PORT"]
client = os.environ["BENCH_CLIENT"]


def run(command, env=None):
    """Runs one process to its end; returns its peak RSS (KiB) and its output."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, env=env)
    output = process.stdout.read().decode()
    _, status, usage = os.wait4(process.pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise SystemExit("%s failed (%d): %s" % (command[0], code, output))
    for stored in glob.glob(os.path.join(work, "store", "upload-*")):
        os.unlink(stored)
    return usage.ru_maxrss, output


for megabytes in os.environ["BENCH_SIZES"].split():
    path = os.path.join(work, "take-%s.wav" % megabytes)
    client_peaks_above_idle, curl_peaks = [], []

    def through_client():
        _, output = run([client, path], dict(os.environ, QUORVEL_UPLOAD_URL=url))
        fields = dict(item.split("=", 1) for item in output.split() if "=" in item)
        if fields.get("ok") != "1":
            raise SystemExit("the client's upload failed: " + output)
        client_peaks_above_idle.append((int(fields["peak_kib"]) - int(fields["peak_kib_before"])) / 1024)
        return float(fields["seconds"])

    def through_curl():
        peak, output = run(["curl", "-fsS", "-o", "/dev/null", "-w", "%{time_total}", "-H", "Authorization: Bearer bench",
                                "-F", "title=bench", "-F", "expiry=7", "-F", "pin=", "-F", "message=",
                                "-F", "burn=", "-F", "download=", "-F", "file=@%s;type=audio/wav" % path, url])
        curl_peaks.append(peak / 1024)
        return float(output)

    client_times, curl_times = pairs.interleaved(through_client, through_curl, int(os.environ["BENCH_PAIRS"]))
    print("file: %s MiB" % megabytes)
    pairs.report("upload time, client against curl -F", client_times, curl_times, unit="s", floor_name="curl",
                 reference="peer")
    throughput = [c / k for k, c in zip(client_times, curl_times)]
    print("  throughput, client / curl: %.2f x (range %.2f-%.2f)"
          % (statistics.median(throughput), min(throughput), max(throughput)))
    print("  client peak memory above the idle client: %.1f MiB (range %.1f-%.1f); curl's whole peak %.1f MiB"
          % (statistics.median(client_peaks_above_idle), min(client_peaks_above_idle),
             max(client_peaks_above_idle), statistics.median(curl_peaks)))

pairs.finish()
EOF
