#!/usr/bin/env bash
# Fails when a library folder includes from a layer above it (or reaches out with "../"),
# e.g. formats/ including "engine/...". The layer order is the KV_LAYERS list of the
# top-level CMakeLists.txt, lowest first; folders outside it (tests, fuzz, bench,
# resources) are not checked. Usage: scripts/check_layers.sh [SOURCE_ROOT]
set -euo pipefail
root="${1:-$(dirname "$0")/..}"
cd "$root"
layers=($(sed -n 's/^set(KV_LAYERS \(.*\))$/\1/p' CMakeLists.txt))
if [ ${#layers[@]} -eq 0 ]; then
    echo "check_layers: no KV_LAYERS list in CMakeLists.txt" >&2
    exit 2
fi
failed=0
for ((i = 0; i < ${#layers[@]}; i++)); do
    layer="${layers[i]}"
    above=("${layers[@]:i+1}")
    [ -d "$layer" ] || { echo "check_layers: no folder $layer/" >&2; failed=1; continue; }
    pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*"(\.\./'
    for a in "${above[@]}"; do pattern+="|$a/"; done
    pattern+=')'
    while IFS= read -r hit; do
        echo "layer $layer includes from above: $hit"
        failed=1
    done < <(grep -rnE --include='*.h' --include='*.cpp' --include='*.c' "$pattern" "$layer" || true)
done
exit $failed
