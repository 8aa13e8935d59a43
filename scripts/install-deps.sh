#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need.
# Non-interactive and idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config ninja-build
  libglfw3-dev libimgui-dev libstb-dev libgl-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # running the window headless, driving and inspecting it
  xvfb xauth x11-utils xdotool imagemagick libx11-dev libxtst-dev
  libgl1-mesa-dri mesa-utils
  fonts-dejavu-core
  # the local release server used by the tests and the demo
  python3 python3-h2 openssl curl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
