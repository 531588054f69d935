#!/usr/bin/env bash
# Installs every Debian package the build, the programs and the tests need. Idempotent; run as root.
set -euo pipefail
packages=(
  build-essential cmake ninja-build ccache pkg-config clang clang-format libclang-rt-14-dev
  juce-modules-source libsodium-dev libboost-dev libssl-dev libcurl4-openssl-dev libc-ares-dev
  libfreetype-dev libfontconfig1-dev libx11-dev libxtst-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxfixes-dev
  libxcomposite-dev libasound2-dev libjack-jackd2-dev
  zlib1g-dev libpng-dev libjpeg-dev libflac-dev libvorbis-dev libogg-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libavahi-client-dev avahi-daemon avahi-utils libnss-mdns dbus
  libglib2.0-dev
  libgtest-dev libgmock-dev libfuse3-dev fuse3
  fonts-inter fonts-droid-fallback fonts-symbola
  python3 python3-aiohttp python3-websockets python3-nacl python3-dbus python3-gi python3-pil python3-numpy
  xvfb xauth xclip x11-utils x11-xserver-utils xdotool imagemagick trayer dunst zenity xcompmgr openbox
  pulseaudio pulseaudio-utils libasound2-plugins sox ffmpeg
  chromium chromium-driver ardour
  gvfs gvfs-daemons
  iproute2 lsof openssl curl ca-certificates procps xdg-utils
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
