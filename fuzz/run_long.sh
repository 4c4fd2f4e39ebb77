#!/usr/bin/env bash
# Runs every fuzz target for longer than the test suite does: fuzz/run_long.sh SECONDS [BUILD]
# BUILD is a build folder configured with the fuzz targets (default build-robust).
# Findings land in BUILD/fuzz/long/<target>/; the run fails when any target found one.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds="${1:?seconds per target}"
build="${2:-build-robust}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
failed=0
for name in $(sed -n 's/^kv_fuzzer(\([a-z_0-9]*\) .*/\1/p' fuzz/CMakeLists.txt); do
    bin="$build/fuzz/$name"
    [ -x "$bin" ] || { echo "$name: not built in $build"; failed=1; continue; }
    work="$build/fuzz/long/$name"
    mkdir -p "$work/corpus"
    [ -d "fuzz/corpus/$name" ] && cp -n fuzz/corpus/"$name"/* "$work/corpus/" 2>/dev/null
    echo "== $name for $seconds s"
    if ! "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
            -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" >"$work/log" 2>&1; then
        echo "$name: finding, see $work/log"
        failed=1
    fi
done
exit $failed
