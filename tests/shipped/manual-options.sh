#!/usr/bin/env bash
# The renderer's manual page, written by hand, names every option its --help lists.
# Usage: manual-options.sh RENDERER MANUAL_PAGE
set -euo pipefail

renderer="$1"
page="$2"

options="$("$renderer" --help | grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' | sed -E 's/^[ ,]//' | sort -u)"
[ -n "$options" ] || { echo "no options in $renderer --help" >&2; exit 1; }
# roff writes a hyphen in an option as \-.
text="$(sed 's/\\-/-/g' "$page")"
missing=0
while IFS= read -r option; do
    if ! grep -qE -- "(^|[^a-z-])${option}([^a-z-]|$)" <<<"$text"; then
        echo "$page does not name $option" >&2
        missing=1
    fi
done <<<"$options"
exit "$missing"
