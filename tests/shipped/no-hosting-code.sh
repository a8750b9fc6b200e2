#!/usr/bin/env bash
# Fails when a binary users install holds plug-in hosting code: JUCE's VST3 or LV2 hosting, or lilv and the
# RDF libraries under it. Symbols are read with nm where the binary still has them; strings that only the
# hosting code carries (lilv's function names, the hosts' default plug-in search paths) are looked for in every
# binary, so stripped ones are checked too. The binary after --control must show hosting code: it proves the
# patterns still find what they look for.
# Usage: no-hosting-code.sh SHIPPED_BINARY... --control HOSTING_BINARY
set -euo pipefail

symbol_pattern='juce::(VST3|LV2)Plugin(Format|Instance)|(^|[^[:alnum:]_])(lilv|serd|sord|sratom)_[a-z]'
string_pattern='lilv_[a-z]+_[a-z]|/usr/lib/vst3/|/usr/local/lib/lv2'

shipped=()
control=""
while [ $# -gt 0 ]; do
    case "$1" in
        --control) control="$2"; shift 2 ;;
        *) shipped+=("$1"); shift ;;
    esac
done
if [ ${#shipped[@]} -eq 0 ] || [ -z "$control" ]; then
    echo "usage: $0 SHIPPED_BINARY... --control HOSTING_BINARY" >&2
    exit 2
fi

# Prints at most a few lines of hosting evidence found in one binary; prints nothing when there is none.
hosting_evidence() {
    { nm -C "$1" 2>/dev/null | grep -E "$symbol_pattern" || true; } | head -n 3
    { strings -a "$1" | grep -E "$string_pattern" || true; } | head -n 3
}

status=0
if [ -z "$(hosting_evidence "$control")" ]; then
    echo "no-hosting-code: the control $control shows no hosting code; the patterns no longer work" >&2
    status=1
fi
for binary in "${shipped[@]}"; do
    if [ ! -f "$binary" ]; then
        echo "no-hosting-code: $binary is missing" >&2
        status=1
        continue
    fi
    evidence="$(hosting_evidence "$binary")"
    if [ -n "$evidence" ]; then
        echo "no-hosting-code: $binary holds hosting code:" >&2
        echo "$evidence" | sed 's/^/    /' >&2
        status=1
    else
        symbols=$(nm "$binary" 2>/dev/null | wc -l || true)
        if [ "$symbols" -gt 0 ]; then
            echo "no-hosting-code: $binary: no hosting code ($symbols symbols and the strings read)"
        else
            echo "no-hosting-code: $binary: no hosting code (stripped: the strings read)"
        fi
    fi
done
exit $status
