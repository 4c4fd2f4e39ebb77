#!/usr/bin/env bash
# Pictures of every dialog and box, for a person to look at: at text scale 1 and 2
# (GDK_DPI_SCALE), each scale on its own Xvfb screen with a window manager (openbox,
# when installed) so that title bars and frames show as a user sees them.
#   tests/app/screenshot.sh [TEST_BINARY] [OUT_DIR]
# Defaults: build-shots/tests/app/test_dialog_layout, build-shots/screenshots; writes
# OUT_DIR/scale1/NAME.png and OUT_DIR/scale2/NAME.png (keep them out of git).
set -euo pipefail
cd "$(dirname "$0")/../.."
binary="${1:-build-shots/tests/app/test_dialog_layout}"
out="${2:-build-shots/screenshots}"
[ -x "$binary" ] || scripts/dev-build.sh shots test_dialog_layout
binary="$(readlink -f "$binary")"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
command -v openbox >/dev/null || echo "openbox not installed: pictures without title bars" >&2

for scale in 1 2; do
    mkdir -p "$out/scale$scale"
    ASAN_OPTIONS=detect_leaks=0 GDK_DPI_SCALE="$scale" xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
        binary="$1" dir="$2"
        wm=""
        if command -v openbox >/dev/null; then
            openbox >/dev/null 2>&1 &
            wm=$!
            sleep 1
        fi
        # One dialog per process: a later window could be grabbed with an earlier one'"'"'s pixels.
        for shot in $("$binary" --shots 2>/dev/null); do
            "$binary" "--screenshot=$dir" "--shot=$shot" >/dev/null 2>&1
            test -s "$dir/$shot.png"
            echo "$dir/$shot.png"
        done
        [ -z "$wm" ] || kill "$wm"
    ' shots "$binary" "$out/scale$scale"
done
