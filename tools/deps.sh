#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and benchmarking need; only what is missing.
set -euo pipefail

packages=(
  # build
  cmake g++ make pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  nlohmann-json3-dev libcurl4-openssl-dev libsecret-1-dev libicu-dev
  libasio-dev libbrotli-dev libssl-dev
  # tests and benches
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth openbox x11-utils wmctrl xdotool
  dbus dbus-x11 gnome-keyring libsecret-tools
  openssl ca-certificates curl python3 util-linux mount iproute2 binutils dpkg fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
