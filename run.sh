#!/usr/bin/env bash
# Installs what is missing, builds Kelvore and starts it in its program folder.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
kv_install_missing "${KV_BUILD_PACKAGES[@]}"

cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKELVORE_TESTS=OFF >/dev/null
if ! cmake --build build-release -j"$(nproc)" >build-release/build.log 2>&1; then
    tail -n 40 build-release/build.log
    exit 1
fi

program_dir=build-release/program
if [ ! -x "$program_dir/kelvore" ]; then
    echo "The application is not built yet: nothing to start." >&2
    exit 1
fi
cd "$program_dir"
exec ./kelvore
