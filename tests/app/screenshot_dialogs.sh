#!/usr/bin/env bash
# Pictures of the About and Welcome boxes and of each configuration dialog under Xvfb:
#   tests/app/screenshot_dialogs.sh [TEST_BINARY] [OUT_DIR]
# Defaults: build-dialogs/tests/app/test_dialogs, build-dialogs/screenshot_dialogs.
set -euo pipefail
cd "$(dirname "$0")/../.."
binary="${1:-build-dialogs/tests/app/test_dialogs}"
out="${2:-build-dialogs/screenshot_dialogs}"
[ -x "$binary" ] || scripts/dev-build.sh dialogs test_dialogs
mkdir -p "$out"
out="$(cd "$out" && pwd)"
for shot in 0 1 2 3 4 5; do
    ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -s "-screen 0 1024x768x24" \
        "$binary" "--screenshot=$out" "--shot=$shot"
done
