# The steps the uploader's script tests share. Sourced after the script has made its folder, `$work`, whose
# *.log files are shown when a step fails.

fail() { echo "FAIL: $*" >&2; for f in "$work"/*.log; do [ -f "$f" ] && { echo "--- $f"; tail -60 "$f"; }; done; exit 1; }
pass() { echo "ok: $*"; }

# waitfor <what> <command...>: polls until the command succeeds, for $waitfor_seconds (30 unless set).
waitfor()
{
    local what="$1"; shift
    for _ in $(seq $((${waitfor_seconds:-30} * 20))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
    fail "timed out waiting for: $what"
}

ended() { ! kill -0 "$1" 2>/dev/null; }

# waitend <what> <pid>: waits for a process to end. The program's own ending is quick; the kernel's teardown of a
# process that watched folders (inotify) then waits for the watches to be released, which on a busy machine was
# seen to take up to a minute before the process is gone.
waitend() { waitfor_seconds=180 waitfor "$1" ended "$2"; }
