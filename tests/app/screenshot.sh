#!/usr/bin/env bash
# A picture of the main window under its own Xvfb screen, for a person to look at.
# screenshot.sh PROGRAM OUTDIR: writes OUTDIR/main_window.png (keep it out of git).
set -euo pipefail
program="$(readlink -f "$1")"
out="$(mkdir -p "$2" && cd "$2" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A start folder of its own with the Welcome box off: the picture shows the window alone.
mkdir -p "$work/temp" "$work/convert"
printf '2.010000\r\nnowelcome\r\nsoundoff\r\n%s/temp\r\n%s/convert/\r\n%s/klvre.res\r\nNotFound\r\nNotFound\r\n40\r\n30\r\n' \
    "$work" "$work" "$work" >"$work/klvre.cfg"

xvfb-run -a -s "-screen 0 440x360x24" bash -c '
    cd "$1"
    HOME="$1" ASAN_OPTIONS=detect_leaks=0 "$2" &
    pid=$!
    sleep 4
    import -window root "$3/main_window.png"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
' shot "$work" "$program" "$out"
test -s "$out/main_window.png"
echo "$out/main_window.png"
