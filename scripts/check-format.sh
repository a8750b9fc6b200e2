#!/usr/bin/env bash
# Fails when a tracked C++ source is not formatted as .clang-format says; prints where. Fix a file with
# `clang-format -i FILE`. Uses Debian 12's clang-format (14), which scripts/bootstrap.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null; then
    echo "check-format: clang-format is missing (scripts/bootstrap.sh installs it)" >&2
    exit 1
fi
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "check-format: not a git checkout, so there are no tracked sources to check" >&2
    exit 1
fi

if ! git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror; then
    echo "check-format: the places above differ from .clang-format; clang-format -i on those files fixes them" >&2
    exit 1
fi
echo "check-format: every tracked source is formatted"
