#!/usr/bin/env bash
# Installs the Debian 12 packages Brimvale needs that are missing. Safe to run again: packages that are already
# installed are skipped.
# Usage: bootstrap.sh [build|test]   build: what building the plug-ins and the renderer and running the renderer
# need (the main command's set); test (the default): that and what the test command runs (test and benchmark
# libraries, the sanitizer compiler, the hosts, the package tools).
set -euo pipefail

set_name="${1:-test}"

packages=(
    build-essential cmake ninja-build pkg-config git
    juce-modules-source juce-tools
    libfreetype-dev libfontconfig1-dev libasound2-dev libjack-jackd2-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev libgl-dev
    libflac-dev libvorbis-dev libogg-dev
)
case "$set_name" in
    build) ;;
    test)
        packages+=(
            libgtest-dev libbenchmark-dev libfftw3-dev libzita-convolver-dev
            lv2-dev lilv-utils sox
            xvfb xauth x11-apps imagemagick
            clang-19 libclang-rt-19-dev clang-format
            dpkg-dev file lintian
            python3 jackd2 jalv ardour audacity
        )
        ;;
    *)
        echo "bootstrap: unknown set '$set_name' (build or test)" >&2
        exit 2
        ;;
esac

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
