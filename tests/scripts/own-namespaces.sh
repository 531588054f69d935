#!/usr/bin/env bash
# Runs a test binary in network, mount and PID namespaces of its own (needs root):
# - the loopback is its own, so the fixed ports the suite binds (the service stand-in's 47780, the sign-in
#   callback's 49710-49725) are free however many suites run at once and whatever else the machine runs;
# - every process the suite starts (the stand-in, a browser, a recorder) ends with it, also when it is killed:
#   this script is the namespace's first process, and the kernel ends the others when it ends;
# - its temporary files (TMPDIR) lie on a file system of the namespace's own that goes away with it.
# The display and the audio sink are reached through their sockets in the file system: the abstract X socket
# belongs to the other network namespace, and Xlib falls back to /tmp/.X11-unix/X<n>.
#   own-namespaces.sh <folder for the temporary files> <test binary> [arguments...]
set -euo pipefail
[ "$(id -u)" = 0 ] || { echo "own-namespaces.sh: needs root (namespaces)" >&2; exit 1; }

if [ "$$" != 1 ]; then
    # Again as the first process of new namespaces. --kill-child: should this script be killed, that process
    # (and so the whole namespace) goes too.
    exec unshare --net --mount --pid --fork --kill-child --mount-proc "$0" "$@"
fi

temporary="$1"
shift
ip link set lo up
# The sign-in callback ports lie inside the kernel's range for outgoing connections: a connection of an earlier
# case to the stand-in could take one as its own port and hold it past its close, and the next sign-in would then
# listen one port further on. Kept out of that range, they are free whenever no listener of ours holds them.
sysctl -q -w net.ipv4.ip_local_reserved_ports=49710-49725
mkdir -p "$temporary"
mount -t tmpfs -o mode=1777 tavlo-test-tmp "$temporary"
export TMPDIR="$temporary"

# Not exec'd: the first process of a PID namespace ignores signals it has no handler for (SIGPIPE among them),
# and the suite must run as an ordinary process.
status=0
"$@" || status=$?
exit "$status"
