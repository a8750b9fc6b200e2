#!/usr/bin/env bash
# Installs every Debian 12 package that building and testing Brimvale needs. Safe to run again:
# packages that are already installed are skipped.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    juce-modules-source juce-tools
    libfreetype-dev libfontconfig1-dev libasound2-dev libjack-jackd2-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev libxext-dev libgl-dev
    libflac-dev libvorbis-dev libogg-dev
    libgtest-dev libbenchmark-dev
    lv2-dev lilv-utils sox
    xvfb xauth x11-apps imagemagick
    clang-19 libclang-rt-19-dev clang-format
    dpkg-dev file lintian
    libfftw3-dev libzita-convolver-dev
    python3 jackd2 jalv ardour audacity
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

echo "bootstrap: installing ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
