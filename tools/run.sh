#!/usr/bin/env bash
# Installs every package, builds once, installs Tavlo Receiver into ~/.vst3, starts the local service stand-in and
# runs Tavlo Uploader against it. On a machine without a desktop session it first starts what the uploader
# needs of one: a virtual display (Xvfb), a tray host, a notification daemon on a session bus and a PulseAudio
# null sink so the audition plays; with a desktop session it starts none of them. Nobody sees a virtual display,
# so there it says so and writes pictures of what the uploader shows into a folder (TAVLO_PICTURES, default
# build/uploader-pictures): one per state of the panel, and screen.png, the virtual screen, renewed every few
# seconds while the uploader runs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/install-deps.sh"
bash "$root/tools/build.sh"
bash "$root/tools/install-vst3.sh"
source "$root/tools/peers.sh"
uploader="$(find "$root/build/uploader/TavloUploader_artefacts" -type f -name 'Tavlo Uploader' -perm -u+x -print -quit)"
pictures="${TAVLO_PICTURES:-$root/build/uploader-pictures}"
helpers=()
trap 'kill "${helpers[@]}" 2>/dev/null; stop_peers' EXIT
if ! { [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; }; then
    start_display
    start_tray_host
    start_notification_daemon
    pactl info >/dev/null 2>&1 || start_audio_sink
    echo "No display here: Tavlo Uploader runs on a virtual display ($DISPLAY) that nobody can see."
    echo "Pictures of what it shows go to $pictures/ (each state of its panel, and screen.png, the screen now)."
    bash "$root/tools/uploader-pictures.sh" "$uploader" "$pictures"
    while import -window root "$pictures/.screen.png" 2>/dev/null && mv -f "$pictures/.screen.png" "$pictures/screen.png"; do
        sleep 5
    done &
    helpers+=($!)
fi
data="${XDG_DATA_HOME:-$HOME/.local/share}/tavlo-standin"
mkdir -p "$data"
/usr/bin/python3 "$root/tools/standin.py" --port "${TAVLO_STANDIN_PORT:-47780}" --data-dir "$data" &
helpers+=($!)
echo "service stand-in on http://127.0.0.1:${TAVLO_STANDIN_PORT:-47780}, display $DISPLAY; starting $uploader"
"$uploader"
