#!/usr/bin/env bash
# Pictures of the main window under its own Xvfb screen, for a person to look at.
# screenshot_main_window.sh PROGRAM OUTDIR: writes OUTDIR/main_window.png at the desktop's
# scale and OUTDIR/main_window_dpi125.png with GDK_DPI_SCALE=1.25 (keep them out of git).
set -euo pipefail
program="$(readlink -f "$1")"
out="$(mkdir -p "$2" && cd "$2" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A start folder of its own with the Welcome box off: the picture shows the window alone.
mkdir -p "$work/temp" "$work/convert"
printf '2.010000\r\nnowelcome\r\nsoundoff\r\n%s/temp\r\n%s/convert/\r\n%s/klvre.res\r\nNotFound\r\nNotFound\r\n40\r\n30\r\n' \
    "$work" "$work" "$work" >"$work/klvre.cfg"

for shot in main_window:1 main_window_dpi125:1.25; do
    name="${shot%%:*}" scale="${shot#*:}"
    xvfb-run -a -s "-screen 0 520x440x24" bash -c '
        cd "$1"
        HOME="$1" GDK_DPI_SCALE="$4" ASAN_OPTIONS=detect_leaks=0 "$2" &
        pid=$!
        sleep 4
        import -window root "$3"
        kill "$pid"
        wait "$pid" 2>/dev/null || true
    ' shot "$work" "$program" "$out/$name.png" "$scale"
    test -s "$out/$name.png"
    echo "$out/$name.png"
done
