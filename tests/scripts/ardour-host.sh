#!/usr/bin/env bash
# Tavlo Receiver in a real VST3 host: Ardour 7, headless through ardour7-lua with its Dummy backend.
# Installs the built bundle into a private home, lets Ardour's scanner cache it, stores a sign-in token in
# the shared settings file, streams the sender simulator over loopback UDP and checks that
#  - the host finds the plug-in with its name, vendor and one parameter of its own, "Latency", besides the
#    host's "Bypass" and nothing else;
#  - once connected, the host's output carries the simulator's signal;
#  - the saved project reloads in a second process with its latency and address label (and no connection).
#   ardour-host.sh <build dir>
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:?build dir}" && pwd)"

# The work folder lives under the build tree, named after this script's process; a run killed at its time-out
# cannot clean up after itself, so each run first removes the folders of runs that have ended.
scratch="$build/tests/scratch"
mkdir -p "$scratch"
for old in "$scratch"/*; do
    [ -d "$old" ] || continue
    pid="$(basename "$old")"
    pid="${pid%%-*}"
    case "$pid" in '' | *[!0-9]*) continue ;; esac
    kill -0 "$pid" 2>/dev/null || rm -rf "$old"
done
work="$(mktemp -d "$scratch/$$-ardour.XXXXXX")"
sender_pid=""
cleanup()
{
    [ -n "$sender_pid" ] && kill "$sender_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" AVAHI_COMPAT_NOWARN=1
unset QUORVEL_SETTINGS_NS QUORVEL_CONNECT_ON_LOAD
mkdir -p "$HOME"
failures=0
check()
{
    if [ "$2" = ok ]; then echo "ok   $1"; else echo "FAIL $1: $3" >&2; failures=$((failures + 1)); fi
}

TAVLO_BUILD_DIR="$build" bash "$root/tools/install-vst3.sh"
bundle="$HOME/.vst3/Tavlo Receiver.vst3"
# Scripted Ardour loads VST3 plug-ins only from its scan cache, which must be newer than the module.
touch -d '-1 min' "$bundle/Contents/x86_64-linux/Tavlo Receiver.so"
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f -q "$bundle"

mkdir -p "$XDG_CONFIG_HOME/PalisorAudio"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="listenLaterToken" val="ardour-check-token"/>\n</PROPERTIES>\n' \
    >"$XDG_CONFIG_HOME/PalisorAudio/Quorvel.settings"

/usr/bin/python3 "$root/tools/stream_sender.py" --packets 1000000 >"$work/sender.out" 2>&1 &
sender_pid=$!
for _ in $(seq 100); do grep -q '^PORT ' "$work/sender.out" && break; sleep 0.05; done
port="$(awk '/^PORT /{print $2; exit}' "$work/sender.out")"
[ -n "$port" ] || { cat "$work/sender.out" >&2; exit 1; }

run_ardour()
{
    timeout 120 ardour7-lua "$root/tests/scripts/ardour-receiver.lua" >"$work/$1.log" 2>&1 || true
    grep '^QV ' "$work/$1.log" || true
}
value_of() { awk -v k="$2" '$1 == "QV" && $2 == k { $1 = ""; $2 = ""; sub(/^  /, ""); print; exit }' "$work/$1.log"; }

QV_MODE=create QV_SESSION_DIR="$work/session" QUORVEL_CONNECT_ON_LOAD="127.0.0.1:$port" run_ardour create
grep -q '^QV done create' "$work/create.log" || { cat "$work/create.log" >&2; exit 1; }
[ "$(value_of create name)" = "Tavlo Receiver" ] && check name ok || check name fail "$(value_of create name)"
[ "$(value_of create vendor)" = "Palisor Audio" ] && check vendor ok || check vendor fail "$(value_of create vendor)"
[ "$(value_of create instrument)" = "true" ] && check instrument ok || check instrument fail "not an instrument"
[ "$(value_of create parameters)" = "Latency" ] && check "one parameter, Latency" ok ||
    check "one parameter, Latency" fail "$(value_of create parameters)"
# Nothing else either, also where Ardour hides parameters: the plug-in's controller itself reports only these
# two (JUCE's wrapper adds no stand-ins for MIDI controllers, which the receiver ignores).
all_parameters="$(value_of create all_parameters)"
[ "$all_parameters" = "Latency,Bypass" ] && check "no other parameters in the host" ok ||
    check "no other parameters in the host" fail "${all_parameters:0:200}"
controller_parameters="$("$build/tests/vst3_parameters" "$bundle/Contents/x86_64-linux/Tavlo Receiver.so" | paste -sd,)"
[ "$controller_parameters" = "Latency,Bypass" ] && check "no other parameters in the controller" ok ||
    check "no other parameters in the controller" fail \
        "$(echo "$controller_parameters" | tr ',' '\n' | wc -l) parameters: ${controller_parameters:0:200}"
# The default 250 ms on the 64..1000 ms range.
awk -v v="$(value_of create latency_default)" 'BEGIN { exit !(v > 0.1985 && v < 0.1989) }' &&
    check "latency default 250 ms" ok || check "latency default 250 ms" fail "$(value_of create latency_default)"
awk -v v="$(value_of create peak_db)" 'BEGIN { exit !(v > -3 && v <= 0.5) }' &&
    check "host output carries the stream" ok || check "host output carries the stream" fail "peak $(value_of create peak_db) dB"

kill "$sender_pid" 2>/dev/null || true
sender_pid=""

QV_MODE=reload QV_SESSION_DIR="$work/session" run_ardour reload
grep -q '^QV done reload' "$work/reload.log" || { cat "$work/reload.log" >&2; exit 1; }
awk -v v="$(value_of reload latency_reloaded)" 'BEGIN { exit !(v > 0.0383 && v < 0.0386) }' &&
    check "latency 100 ms reloaded" ok || check "latency 100 ms reloaded" fail "$(value_of reload latency_reloaded)"
[ "$(value_of reload peak_db)" = "-inf" ] && check "reload does not reconnect" ok ||
    check "reload does not reconnect" fail "peak $(value_of reload peak_db) dB"

# The plug-in's own chunk inside the project saved after the reload: version 2, 100.0 ms, the label.
/usr/bin/python3 - "$work/session/reloaded.ardour" "127.0.0.1:$port" <<'PY' && check "address label reloaded" ok ||
import base64, re, struct, sys
xml = open(sys.argv[1]).read()
chunks = [base64.b64decode(c) for c in re.findall(r"<chunk>([^<]*)</chunk>", xml)]
ours = struct.pack("<if", 2, 100.0) + sys.argv[2].encode() + b"\0"
sys.exit(0 if any(ours in c for c in chunks) else 1)
PY
    check "address label reloaded" fail "no state with 127.0.0.1:$port in the reloaded project"

[ "$failures" = 0 ]
