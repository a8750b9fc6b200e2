#!/usr/bin/env bash
# The one test command: installs what is missing, configures, builds and runs every test.
# Usage: scripts/test.sh   (BUILD_DIR and JOBS may be set in the environment)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh test

build_dir="${BUILD_DIR:-build}"
jobs="${JOBS:-$(nproc)}"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIMVALE_TESTS=ON
cmake --build "$build_dir" --parallel "$jobs"
ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" --timeout 900

# The same tests under the sanitizers, the thread stress test under ThreadSanitizer, and short fuzzer runs.
JOBS="$jobs" bash scripts/reliability.sh

# Last, so that a formatting slip never hides a test result.
bash scripts/check-format.sh
