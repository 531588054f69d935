#!/usr/bin/env bash
# Runs a test binary where every DNS query goes unanswered: in namespaces of its own (own-namespaces.sh), with
# /etc/resolv.conf bound over, in its mount namespace only, by one that names a server on the namespace's own
# loopback which takes every query and never answers. /etc/hosts is still read, so localhost keeps resolving.
# The binary finds the server's log of received queries in TAVLO_SILENT_DNS_LOG (one line per query).
# With TAVLO_DNS_ANSWERS=nxdomain in the environment the server answers every query at once: no such name.
#   silent-dns.sh <folder for the temporary files> <test binary> [arguments...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

if [ "${TAVLO_IN_OWN_NAMESPACES:-}" != 1 ]; then
    exec "$here/own-namespaces.sh" "$1" env TAVLO_IN_OWN_NAMESPACES=1 "$0" "$@"
fi
shift

log="$TMPDIR/silent-dns.log"
: >"$log"
printf 'nameserver 127.0.0.1\noptions timeout:5 attempts:2\n' >"$TMPDIR/resolv.conf"
mount --bind "$TMPDIR/resolv.conf" /etc/resolv.conf

/usr/bin/python3 - "$log" "${TAVLO_DNS_ANSWERS:-}" <<'PY' &
import socket, struct, sys
log = open(sys.argv[1], "a", buffering=1)
nxdomain = sys.argv[2] == "nxdomain"
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind(("127.0.0.1", 53))
tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
tcp.bind(("127.0.0.1", 53))
tcp.listen(16)  # accepted by the kernel, never read
log.write("ready\n")
while True:
    data, peer = udp.recvfrom(4096)
    log.write("query %d bytes\n" % len(data))
    if nxdomain and len(data) >= 12:
        # The question as asked, flagged as an answer: recursion available, no such name.
        end = data.index(b"\0", 12) + 5  # the name's labels, then its type and class
        udp.sendto(data[:2] + struct.pack(">HHHHH", 0x8183, 1, 0, 0, 0) + data[12:end], peer)
PY
for _ in $(seq 200); do grep -q ready "$log" && break; sleep 0.05; done
grep -q ready "$log" || { echo "silent-dns.sh: the silent server did not start" >&2; exit 1; }

status=0
TAVLO_SILENT_DNS_LOG="$log" "$@" || status=$?
exit "$status"
