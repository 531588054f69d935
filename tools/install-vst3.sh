#!/usr/bin/env bash
# Copies the built "Tavlo Receiver.vst3" bundle into ~/.vst3, where VST3 hosts on Linux look for it.
# The build folder is $TAVLO_BUILD_DIR (default build/).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVLO_BUILD_DIR:-$root/build}"
bundle="$(find "$build/receiver/TavloReceiver_artefacts" -maxdepth 3 -type d -name 'Tavlo Receiver.vst3' -print -quit 2>/dev/null || true)"
if [ -z "$bundle" ]; then
    echo "install-vst3.sh: no built Tavlo Receiver.vst3 under $build (build the TavloReceiver_VST3 target first)" >&2
    exit 1
fi
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Tavlo Receiver.vst3"
cp -R "$bundle" "$HOME/.vst3/"
echo "installed $HOME/.vst3/Tavlo Receiver.vst3"
