#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test (unit, integration, GUI under Xvfb, bounded fuzz runs).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
kv_install_missing "${KV_BUILD_PACKAGES[@]}" "${KV_TEST_PACKAGES[@]}"

# No library includes from a layer above its own (under a second).
scripts/check_layers.sh
# Every program and GStreamer element the tests run comes from a package named in
# scripts/deps.sh or pulled in by one (seconds).
scripts/check_test_packages.sh

jobs="$(nproc)"
# The frame pool's and the AVI decoder's ring tests once more under ThreadSanitizer, from
# a small build of their own, with the large buffers' test; the main ctest runs them
# (tests/CMakeLists.txt).
cmake -S . -B build-tsan -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKELVORE_SANITIZE=OFF -DKELVORE_FUZZ=OFF \
    -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
if ! cmake --build build-tsan -j"$jobs" --target test_frame_pool test_avifile_ahead test_page_memory >build-tsan/build.log 2>&1; then
    grep -E "error" build-tsan/build.log | head -n 40
    tail -n 30 build-tsan/build.log
    exit 1
fi
cmake -S . -B build -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKELVORE_SANITIZE=ON -DKELVORE_FUZZ=ON \
    -DKELVORE_TSAN_DIR="$PWD/build-tsan" >/dev/null
if ! cmake --build build -j"$jobs" >build/build.log 2>&1; then
    grep -E "error" build/build.log | head -n 40
    tail -n 30 build/build.log
    exit 1
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# No desktop session under Xvfb: keep GTK's settings in memory and off the
# accessibility bus.
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
cd build
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j"$jobs" --timeout 900 "$@"
