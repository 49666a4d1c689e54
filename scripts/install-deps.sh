#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs every Debian 12 package the project needs to build, run and test.
set -euo pipefail

packages=(
    juce-modules-source pkg-config cmake ninja-build g++ ccache
    libgtest-dev libgmock-dev libbenchmark-dev
    libfreetype-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev libxcursor-dev libxtst-dev libxdamage-dev
    libpng-dev libjpeg-dev zlib1g-dev fonts-dejavu-core
    libusb-1.0-0-dev libexpat1-dev umockdev libumockdev-dev
    libdbus-1-dev dbus-daemon dbus-x11 xvfb xauth
    python3 imagemagick
    librsvg2-bin dpkg-dev file groff-base desktop-file-utils appstream shared-mime-info lintian x11-utils
    debootstrap openbox clang-format
)

missing=()
if [ "${CI:-}" = "true" ]; then
    # CI installs everything, as on a machine that has none of it.
    missing=("${packages[@]}")
else
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

echo "Installing: ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
