#!/usr/bin/env bash
# The checking builds of the test command (scripts/test.sh runs this after the normal tests):
#   build-asan  every test (unit, host and stress) under AddressSanitizer, LeakSanitizer and UBSan
#   build-tsan  the thread stress test under ThreadSanitizer
#   build-fuzz  the state and preset-file fuzzers (libFuzzer, clang) for a short bounded run
# The sanitizer builds check jassert and assert (BRIMVALE_ASSERTIONS): a failed one fails its test.
# Any sanitizer report, failed assertion, fuzzer crash, leak or timeout fails the run.
# Environment: JOBS (parallel jobs), STRESS_SECONDS (ThreadSanitizer run, default 20), FUZZ_SECONDS (per
# fuzzer, default 20).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="${JOBS:-$(nproc)}"
stress_seconds="${STRESS_SECONDS:-20}"
fuzz_seconds="${FUZZ_SECONDS:-20}"
suppressions="$PWD/tests/sanitizers"

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions/tsan.supp"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: all tests" >&2
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIMVALE_TESTS=ON \
    -DBRIMVALE_SANITIZE=address,undefined -DBRIMVALE_ASSERTIONS=ON
cmake --build build-asan --parallel "$jobs" --target brimvale_tests brimvale_host_tests brimvale_stress_tests
# The Standalone is not built in this tree; the tests of the product (its smoke test, the shipped binaries, the
# installs) run in the normal build.
ctest --test-dir build-asan --output-on-failure --parallel "$jobs" --timeout 900 -LE product

echo "== ThreadSanitizer: thread stress test for ${stress_seconds} s" >&2
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIMVALE_TESTS=ON -DBRIMVALE_SANITIZE=thread \
    -DBRIMVALE_ASSERTIONS=ON
cmake --build build-tsan --parallel "$jobs" --target brimvale_stress_tests
BRIMVALE_STRESS_SECONDS="$stress_seconds" ./build-tsan/tests/brimvale_stress_tests

echo "== libFuzzer: state and preset files, ${fuzz_seconds} s each" >&2
CC=clang-19 CXX=clang++-19 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIMVALE_TESTS=OFF \
    -DBRIMVALE_FUZZ=ON
cmake --build build-fuzz --parallel "$jobs" --target brimvale_fuzz_state brimvale_fuzz_preset
for name in state preset; do
    # New inputs go into the build tree; the committed seeds are only read.
    work="build-fuzz/fuzz-$name"
    mkdir -p "$work/corpus" "$work/artifacts"
    ./build-fuzz/tests/fuzz/brimvale_fuzz_$name -max_total_time="$fuzz_seconds" -timeout=60 -rss_limit_mb=2048 \
        -max_len=4096 -dict="tests/fuzz/$name.dict" -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
        "$work/corpus" "tests/fuzz/corpus/$name"
done
