#!/usr/bin/env bash
# uploader-pictures.sh <Tavlo Uploader> <folder>: writes a picture of each state the uploader's panel shows
# (its snapshot mode: <state>.png, 776 pixels wide) into the folder, for a machine whose screen nobody sees.
# Needs a display (a virtual one does); uses a settings file of its own, never the user's.
set -euo pipefail
app="$1"
folder="$2"
states=(intro1 intro2 idle dragover staging staging-empty staging-long uploading ready confirm shared
        settings settings-empty acctpop acctpop-out)
mkdir -p "$folder"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
for state in "${states[@]}"; do
    HOME="$home" XDG_CONFIG_HOME="$home/.config" QV_HELPER_NO_CLIPBOARD=1 \
        QUORVEL_HELPER_SNAPSHOT="$folder/$state.png" QV_HELPER_SNAP_FACE="$state" "$app" >/dev/null 2>&1 ||
        echo "no picture of $state" >&2
done
