#!/usr/bin/env bash
# Runs pluginval on a built bundle, headless, in a home of its own that is removed afterwards.
# Usage: validate.sh PLUGINVAL vst3 BUNDLE [pluginval options ...]
#        validate.sh PLUGINVAL lv2 BUNDLE URI [pluginval options ...]
# pluginval finds an LV2 plug-in only by URI, among the bundles in ~/.lv2 and the system's folders: the bundle
# is copied into the temporary home's ~/.lv2.
set -euo pipefail

pluginval="$1"
format="$2"
bundle="$3"
shift 3

if [ ! -x "$pluginval" ]; then
    echo "pluginval not found at $pluginval: set BRIMVALE_PLUGINVAL to the pluginval program" >&2
    exit 1
fi
if [ ! -d "$bundle" ]; then
    echo "no bundle at $bundle" >&2
    exit 1
fi

home="$(mktemp -d "${TMPDIR:-/tmp}/brimvale-pluginval.XXXXXX")"
trap 'rm -rf "$home"' EXIT

case "$format" in
    vst3) target="$bundle" ;;
    lv2)
        target="$1"
        shift
        mkdir -p "$home/.lv2"
        cp -r "$bundle" "$home/.lv2/"
        ;;
    *)
        echo "unknown format $format" >&2
        exit 1
        ;;
esac

HOME="$home" xvfb-run -a "$pluginval" --strictness-level 10 --timeout-ms 600000 "$@" --validate "$target"
