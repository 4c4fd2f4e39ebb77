#!/usr/bin/env bash
# Pictures of the message box under Xvfb: tests/app/screenshot_info_box.sh [BUILD_DIR]
# Builds the box test in BUILD_DIR (default build-msgbox) and writes one PNG per box type
# into BUILD_DIR/screenshots.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build-msgbox}"
[ -x "$build/tests/app/test_info_box" ] || scripts/dev-build.sh "${build#build-}" test_info_box
mkdir -p "$build/screenshots"
for shot in 0 1 2 3 4 5 6; do
    ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -s "-screen 0 1024x768x24" \
        "$build/tests/app/test_info_box" "--screenshot=$PWD/$build/screenshots" "--shot=$shot"
done
