#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Quick when everything is present: apt is only called for what is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  zlib1g-dev libjpeg62-turbo-dev libjpeg-turbo-progs libdeflate-dev
  libwmf-dev fonts-urw-base35
  qt6-base-dev libgl-dev
  libcli11-dev libgtest-dev libbenchmark-dev
  libgif-dev libpng-dev
  librsvg2-dev libcairo2-dev librsvg2-bin
  libwebp-dev libavif-dev libheif-dev libtiff-dev libjxl-dev libdav1d-dev libde265-dev
  webp libavif-bin libheif-examples libtiff-tools libjxl-tools
  clang libclang-rt-14-dev
  icoutils imagemagick python3-pil python3-gi gir1.2-gdkpixbuf-2.0
  zsh fish
  xvfb xauth xdotool x11-utils openbox fonts-wine
  dbus-daemon at-spi2-core python3-pyatspi
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
