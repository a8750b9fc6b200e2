#!/usr/bin/env bash
# Starts the Standalone on its own virtual X server, waits until the editor has painted, takes a screenshot
# of the window and asks the program to quit, as Ctrl+C in a terminal would. Fails when the editor never
# shows, or when the program does not exit cleanly (status 0) within a few seconds.
# Usage: scripts/screenshot-standalone.sh [standalone binary] [output png]
set -euo pipefail
cd "$(dirname "$0")/.."

binary="${1:-build/Brimvale_artefacts/Release/Standalone/Brimvale}"
output="${2:-build/test-artefacts/standalone.png}"

for tool in Xvfb import convert; do
    if ! command -v "$tool" >/dev/null; then
        echo "screenshot-standalone: $tool is missing (scripts/bootstrap.sh installs it)" >&2
        exit 1
    fi
done
if [ ! -x "$binary" ]; then
    echo "screenshot-standalone: no Standalone at $binary; build first" >&2
    exit 1
fi

work="$(mktemp -d)"
xvfb_pid=""
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to the descriptor.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 50); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
if [ ! -s "$work/display" ]; then
    echo "screenshot-standalone: Xvfb did not start" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$(head -n 1 "$work/display")"

# A private home keeps the program's settings and preset folders away from the user's own.
mkdir -p "$work/home"
HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config" \
    "$binary" >"$work/app.log" 2>&1 &
app_pid=$!

# The editor has painted once the spectrum field's grey covers a good part of the screen.
shown=0
for _ in $(seq 100); do
    if ! kill -0 "$app_pid" 2>/dev/null; then
        echo "screenshot-standalone: the Standalone ended before showing its window" >&2
        cat "$work/app.log" >&2
        exit 1
    fi
    if import -window root "$work/screen.png" 2>/dev/null; then
        grey=$(convert "$work/screen.png" -fuzz 2% -fill white -opaque "#959292" -fill black +opaque white \
            -format "%[fx:mean*w*h]" info:)
        if [ "${grey%.*}" -ge $((420 * 150)) ]; then
            shown=1
            break
        fi
    fi
    sleep 0.2
done
if [ "$shown" -ne 1 ]; then
    echo "screenshot-standalone: the editor did not appear" >&2
    cat "$work/app.log" >&2
    exit 1
fi

# Let the first frames settle, then keep the window alone (the screen around it is black).
sleep 1
import -window root "$work/screen.png"
mkdir -p "$(dirname "$output")"
convert "$work/screen.png" -trim +repage "$output"
echo "screenshot-standalone: wrote $output ($(identify -format '%wx%h' "$output"))"

# JUCE quits its message loop on SIGINT: the editor and the processor are destroyed in order.
kill -INT "$app_pid"
for _ in $(seq 100); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$app_pid" 2>/dev/null; then
    echo "screenshot-standalone: the Standalone did not quit within 10 s" >&2
    exit 1
fi
status=0
wait "$app_pid" || status=$?
app_pid=""
if [ "$status" -ne 0 ]; then
    echo "screenshot-standalone: the Standalone exited with status $status" >&2
    cat "$work/app.log" >&2
    exit 1
fi
echo "screenshot-standalone: the Standalone quit cleanly"
