#!/usr/bin/env bash
# Removing Tavlo Receiver from a host: the wall time of deleting its open editor and then its processor on the
# host's thread, while a stream plays and the face's live-metadata request is
#  - stalled: the service took the request and never answers, or
#  - trickling: the service sends its answer at 200 bytes a second and never ends it,
# each against the same removal with no request outstanding (the answer has arrived), interleaved in one run,
# five pairs or more. Not timed: creating the instance, opening the editor, starting the stream and asking.
# Goal: every removal under 100 ms. Runs in a network namespace of its own (the stand-in's fixed port) on a
# private display; needs root.
#   bench/destroy.sh   (build first: tools/build.sh --target bench_destroy)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVLO_BUILD_DIR:-$root/build}"

if [ "${TAVLO_BENCH_OWN_NETNS:-}" != 1 ]; then
    exec unshare --net env TAVLO_BENCH_OWN_NETNS=1 bash "$0" "$@"
fi
ip link set lo up

export AVAHI_COMPAT_NOWARN=1 QUORVEL_FACE_ART_DIR="$root/resources/face"
source "$root/tools/peers.sh"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"; stop_peers' EXIT
start_display

PYTHONPATH="$root/bench" /usr/bin/python3 - "$root" "$build" "$scratch" <<'PY'
import json, subprocess, sys, time, urllib.request
import pairs

root, build, scratch = sys.argv[1:4]
base = "http://127.0.0.1:47780"
standin = subprocess.Popen(["/usr/bin/python3", root + "/tools/standin.py", "--port", "47780", "--data-dir", scratch],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
bench = subprocess.Popen([build + "/bench/bench_destroy"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)


def control(what, body=None):
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(base + "/_standin/" + what, data=data, method="POST" if data else "GET")
    with urllib.request.urlopen(request, timeout=5) as answer:
        return json.loads(answer.read() or b"null")


def ask(command):
    bench.stdin.write(command + "\n")
    bench.stdin.flush()
    line = bench.stdout.readline().strip()
    if line in ("", "failed"):
        raise SystemExit("bench_destroy: %s failed" % command)
    return line


def meta_requests():
    return sum(1 for r in control("requests") if r.get("route") == "meta")


def removal(answer):
    """One removal with the metadata request answered as given (None: answered and settled first)."""
    control("reset")
    if answer is not None:
        control("answer", dict(answer, route="meta", times=-1))
    seen = meta_requests()
    ask("open")
    if answer is None:
        ask("settle")
    else:
        while meta_requests() == seen:
            time.sleep(0.01)
        time.sleep(0.3)  # the service is now stalling, or has sent part of its answer
    return float(ask("destroy"))


for _ in range(200):
    try:
        control("requests")
        break
    except OSError:
        time.sleep(0.05)

stalled = {"delayMs": 600000}
trickling = {"writeBytesPerSecond": 200, "endless": True, "body": json.dumps({"senderName": "Slow", "title": "slow"})}
removal(None)  # the process's first editor reads the face art; no figure takes that
worst = 0.0
for name, answer in (("stalled", stalled), ("trickling", trickling)):
    figure, floor = pairs.interleaved(lambda: removal(answer), lambda: removal(None), pairs=7)
    pairs.report("removal with the metadata request " + name, figure, floor, unit="ms", fmt="%.1f",
                 floor_name="no request outstanding", may_beat_floor=True)
    worst = max(worst, max(figure), max(floor))
print("slowest removal: %.1f ms (goal: every case under 100 ms)%s" % (worst, "" if worst < 100 else "  MISSED"))

bench.stdin.close()
bench.wait()
standin.terminate()
standin.wait()
pairs.finish()
PY
