#!/usr/bin/env bash
# Installs every package, builds the two programs (not the tests and benchmarks), installs Tavlo Receiver into
# ~/.vst3, starts the local service stand-in and runs Tavlo Uploader against it. On a machine without a desktop
# session it first starts what the uploader needs of one: a virtual display (Xvfb), a tray host, a notification
# daemon on a session bus and a PulseAudio null sink so the audition plays; with a desktop session it starts none
# of them. Nobody sees a virtual display, so there it says so and writes pictures of what the uploader shows into
# a folder (TAVLO_PICTURES, default build/uploader-pictures): one per state of the panel, and screen.png, the
# virtual screen, renewed every few seconds while the uploader runs.
# The stand-in listens on 127.0.0.1, port TAVLO_STANDIN_PORT (default 47780); the programs are built for it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
port="${TAVLO_STANDIN_PORT:-47780}"

port_is_free() { /usr/bin/python3 -c 'import socket, sys; socket.create_server(("127.0.0.1", int(sys.argv[1])))' "$1" 2>/dev/null; }
say_port_taken()
{
    echo "run.sh: port $port on 127.0.0.1 is taken by another program, so the service stand-in cannot listen there." >&2
    echo "        Stop that program (ss -ltnp 'sport = :$port' names it), or choose a free port:" >&2
    echo "        TAVLO_STANDIN_PORT=47790 bash tools/run.sh" >&2
    exit 1
}
port_is_free "$port" || say_port_taken

bash "$root/tools/install-deps.sh"
bash "$root/tools/build.sh" --target TavloUploader TavloReceiver_VST3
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
port_is_free "$port" || say_port_taken
/usr/bin/python3 "$root/tools/standin.py" --port "$port" --data-dir "$data" &
standin=$!
helpers+=("$standin")
until curl -fs "http://127.0.0.1:$port/_standin/requests" >/dev/null 2>&1; do
    kill -0 "$standin" 2>/dev/null || { echo "run.sh: the service stand-in did not start (see above)" >&2; exit 1; }
    sleep 0.1
done

echo "service stand-in on http://127.0.0.1:$port, display $DISPLAY; starting $uploader"
echo "To stop: choose \"Quit Tavlo Uploader\" in its tray menu, or press Ctrl-C here. Either ends the stand-in and"
echo "whatever this script started with it."
"$uploader"
