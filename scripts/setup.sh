#!/usr/bin/env bash
# Installs every Debian package that building, running, testing and benchmarking need.
# Idempotent: does nothing when all are present. Uses sudo only when not root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config lld clang clang-format libclang-rt-14-dev
  googletest libgtest-dev
  qt6-base-dev libgl-dev libxcb1-dev qt6-translations-l10n
  libavformat-dev libavdevice-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libyuv-dev
  ffmpeg
  libssl-dev openssl
  xvfb x11-utils x11-apps xdotool imagemagick
  pulseaudio pulseaudio-utils libpulse-dev
  fonts-wqy-microhei
  iproute2 util-linux python3 python3-matplotlib procps heaptrack
  g++-mingw-w64-x86-64-posix wine64 nsis wixl
  nasm mingw-w64-tools qt6-base-dev-tools
  libpipewire-0.3-dev
  sway xdg-desktop-portal xdg-desktop-portal-wlr pipewire pipewire-bin wireplumber dbus foot grim
  pipewire-pulse qt6-wayland
  dpkg-dev file lintian appstream desktop-file-utils librsvg2-bin
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
