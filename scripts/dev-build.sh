#!/usr/bin/env bash
# Developer build in its own folder: scripts/dev-build.sh NAME [TARGET...]
# Configures build-NAME like test.sh does (clang, ASan + UBSan, fuzz targets) and builds
# the given targets (all when none), with 4 jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
name="$1"; shift
dir="build-$name"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKELVORE_SANITIZE=ON -DKELVORE_FUZZ=ON >/dev/null
if [ $# -eq 0 ]; then
    cmake --build "$dir" -j4
else
    for t in "$@"; do cmake --build "$dir" -j4 --target "$t"; done
fi
