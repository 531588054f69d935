#!/usr/bin/env bash
# Runs a command beside a private avahi-daemon: a network namespace of its own with only loopback, a
# private system bus, and a private /run/avahi-daemon so that .local names resolve through this daemon.
# Nothing is ever published on the machine's own interfaces. Everything is torn down on exit.
#   avahi-netns.sh <command> [args...]
set -euo pipefail
[ "$(id -u)" = 0 ] || { echo "avahi-netns.sh: needs root (network namespaces)" >&2; exit 1; }

work="$(mktemp -d /tmp/qv-avahi.XXXXXX)"
ns="qvmdns-$$-${RANDOM}"

cleanup()
{
    for pidfile in "$work"/*.pid; do
        [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
    done
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

ip netns add "$ns"
mkdir -p /run/avahi-daemon
cat >"$work/inner.sh" <<'INNER'
set -euo pipefail
work="$1"
shift
ip link set lo up
mount -t tmpfs tmpfs /run/avahi-daemon

sed -e "s#<listen>.*</listen>#<listen>unix:path=$work/bus</listen>#" -e 's#<pidfile>.*</pidfile>##' \
    -e 's#<includedir>system.d</includedir>#<includedir>/usr/share/dbus-1/system.d</includedir>#' \
    /usr/share/dbus-1/system.conf >"$work/bus.conf"
# The bus runs as this script's child, not forked into a session of its own: on a busy machine the kernel can
# leave a new session's scheduling group without processor time for minutes. It is ready once it names its pid.
dbus-daemon --config-file="$work/bus.conf" --nofork --print-pid=3 3>"$work/bus.pid" &
for _ in $(seq 200); do [ -s "$work/bus.pid" ] && break; sleep 0.05; done
[ -s "$work/bus.pid" ] || { echo "the private system bus did not start" >&2; exit 1; }
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/bus"

printf '[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\n[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n' >"$work/avahi.conf"
avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$work/avahi.conf" >"$work/avahi.log" 2>&1 &
echo $! >"$work/avahi.pid"
for _ in $(seq 200); do grep -q 'Server startup complete' "$work/avahi.log" && break; sleep 0.05; done
grep -q 'Server startup complete' "$work/avahi.log" || { cat "$work/avahi.log" >&2; exit 1; }

export QUORVEL_TEST_AVAHI=1 QUORVEL_TEST_AVAHI_PID="$(cat "$work/avahi.pid")"
status=0
"$@" || status=$?
kill "$(cat "$work/avahi.pid")" "$(cat "$work/bus.pid")" 2>/dev/null || true
exit $status
INNER
ip netns exec "$ns" unshare --mount --propagation private bash "$work/inner.sh" "$work" "$@"
