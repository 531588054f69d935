#!/usr/bin/env bash
# Upload throughput and memory: a 200 MB file sent to the service stand-in on loopback, through the service
# client (bench_upload) and with `curl -F` of the same file, alternately, in one run. Prints the throughput
# ratio (client / curl, median of the rounds) and the client's peak resident memory.
# Usage: bench/upload.sh [build dir] [MB] [rounds]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
megabytes="${2:-200}"
rounds="${3:-3}"
port=47781
work="$(mktemp -d /tmp/tavlo-upload-bench.XXXXXX)"
standin_pid=""
cleanup() { [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

/usr/bin/python3 "$root/tools/standin.py" --port "$port" --data-dir "$work/store" >"$work/standin.log" 2>&1 &
standin_pid=$!
for _ in $(seq 100); do curl -fs "http://127.0.0.1:$port/_standin/requests" >/dev/null && break; sleep 0.05; done

head -c "$((megabytes * 1024 * 1024))" /dev/urandom >"$work/take.wav"
url="http://127.0.0.1:$port/api/upload"

now() { date +%s.%N; }
client_times=(); curl_times=(); peaks=()
for round in $(seq "$rounds"); do
    start=$(now)
    curl -fsS -o /dev/null -H "Authorization: Bearer bench" -F title=bench -F expiry=7 -F pin= -F message= \
        -F burn= -F download= -F "file=@$work/take.wav;type=audio/wav" "$url"
    curl_times+=("$(awk -v a="$(now)" -v b="$start" 'BEGIN {print a - b}')")

    line=$(QUORVEL_UPLOAD_URL="$url" "$build/bench/bench_upload" "$work/take.wav")
    client_times+=("$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$line")")
    peaks+=("$(sed -n 's/.* peak_kib=\([0-9]*\).*/\1/p' <<<"$line")")
    rm -f "$work"/store/upload-*
    echo "round $round: curl ${curl_times[-1]} s, client ${client_times[-1]} s, client peak ${peaks[-1]} KiB"
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
curl_s=$(median "${curl_times[@]}")
client_s=$(median "${client_times[@]}")
peak_kib=$(median "${peaks[@]}")
echo "file: ${megabytes} MiB"
awk -v c="$curl_s" -v k="$client_s" -v m="$megabytes" -v p="$peak_kib" 'BEGIN {
    printf "throughput ratio client/curl: %.2f (curl %.0f MiB/s, client %.0f MiB/s)\n", c / k, m / c, m / k
    printf "client peak memory (getrusage): %.0f MiB (%.2f x the file)\n", p / 1024, p / 1024 / m
}'
