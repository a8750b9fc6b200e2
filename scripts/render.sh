#!/usr/bin/env bash
# The main-job command: installs what building the renderer needs and is missing, builds the renderer and renders audio through Brimvale.
# Usage: bash scripts/render.sh [input.wav ...] [options]   (--help lists the options; BUILD_DIR and JOBS may be
# set in the environment). Paths are taken from the folder it is run in; the demo lands there too.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

bash "$root/scripts/bootstrap.sh" build >&2

build_dir="${BUILD_DIR:-build}"
case "$build_dir" in
    /*) ;;
    *) build_dir="$root/$build_dir" ;;
esac
jobs="${JOBS:-$(nproc)}"

# The build tree is the one scripts/test.sh uses. A new one is configured without the tests, whose libraries
# this command does not install; the test command turns them on in the same tree. Build messages go to stderr:
# stdout carries only the renderer's output path.
if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIMVALE_TESTS=OFF >&2
fi
cmake --build "$build_dir" --parallel "$jobs" --target brimvale-render >&2

exec "$build_dir/tools/render/brimvale-render" "$@"
