#!/usr/bin/env bash
# The pictures the run command writes on a machine without a screen: one PNG per state of the panel, each
# 776 pixels wide, written by the real uploader on a virtual display of the test's own.
set -euo pipefail
app="$1"
folder="$(mktemp -d)"
trap 'rm -rf "$folder"' EXIT
root="$(cd "$(dirname "$0")/../.." && pwd)"
"$root/tests/scripts/own-display.sh" bash "$root/tools/uploader-pictures.sh" "$app" "$folder"
/usr/bin/python3 - "$folder" <<'PY'
import os, sys
from PIL import Image
folder = sys.argv[1]
states = ["intro1", "intro2", "idle", "dragover", "staging", "staging-empty", "staging-long", "uploading", "ready",
          "confirm", "shared", "settings", "settings-empty", "acctpop", "acctpop-out"]
bad = [s for s in states if not os.path.exists(f"{folder}/{s}.png") or Image.open(f"{folder}/{s}.png").size[0] != 776]
print("missing or wrong:", bad) if bad else print(f"ok - {len(states)} pictures")
sys.exit(1 if bad else 0)
PY
