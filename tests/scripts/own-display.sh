#!/usr/bin/env bash
# Runs a command on a virtual display of its own, for tests that move the display's one real pointer
# (tests sharing a display would press on each other's windows).
set -euo pipefail
unset DISPLAY
# shellcheck source=../../tools/peers.sh
source "$(dirname "$0")/../../tools/peers.sh"
trap stop_peers EXIT
start_display
"$@"
