#!/usr/bin/env bash
# Times convert_bench against ffmpeg converting the same WAV file to 16-bit stereo
# 44100 Hz PCM WAV, for ten minutes of 48000 Hz stereo 16-bit and of 22050 Hz mono
# 8-bit sound, with the peak memory of each. Target: the 48000 Hz file in at most
# ffmpeg's time. bench/vs_ffmpeg.sh may call it; it builds convert_bench itself.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="$root/build-bench"
work="$(mktemp -d /tmp/kv_audio_bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT

if [ ! -x "$build/bench/convert_bench" ] || [ "${KV_BENCH_REBUILD:-1}" = 1 ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2 \
        -DKELVORE_SANITIZE=OFF -DKELVORE_FUZZ=OFF -DKELVORE_TESTS=OFF >/dev/null
    cmake --build "$build" -j4 --target convert_bench >/dev/null
fi
bench="$build/bench/convert_bench"

# Peak resident memory in KiB of one run of the command.
peak() { /usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -n 1; }

# Median wall time of seven runs after two warm-up runs, without hyperfine.
median() {
    local i
    for i in 1 2; do "$@" >/dev/null; done
    for i in 1 2 3 4 5 6 7; do /usr/bin/time -f "%e" "$@" 2>&1 >/dev/null | tail -n 1; done | sort -n | sed -n 4p
}

printf '%-26s %10s %10s %7s %12s %12s\n' input "ours s" "ffmpeg s" ratio "ours KiB" "ffmpeg KiB"
for job in "48000 2 pcm_s16le" "22050 1 pcm_u8"; do
    set -- $job
    rate=$1 channels=$2 codec=$3
    in="$work/in_${rate}_${channels}.wav"
    ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:sample_rate=$rate:duration=600" \
        -ac "$channels" -c:a "$codec" "$in"
    ours=("$bench" "$in" "$work/ours.wav")
    theirs=(ffmpeg -nostdin -v error -y -i "$in" -c:a pcm_s16le -ar 44100 -ac 2 "$work/ff.wav")
    if command -v hyperfine >/dev/null; then
        hyperfine -N -w 2 -r 7 --export-json "$work/t.json" \
            -n kelvore "${ours[*]}" -n ffmpeg "${theirs[*]}" >/dev/null 2>&1
        read -r tours tff < <(python3 - "$work/t.json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
print("%.3f %.3f" % (r["kelvore"], r["ffmpeg"]))
PY
)
    else
        tours=$(median "${ours[@]}")
        tff=$(median "${theirs[@]}")
    fi
    mours=$(peak "${ours[@]}")
    mff=$(peak "${theirs[@]}")
    ratio=$(python3 -c "print('%.2f' % ($tours / $tff))")
    printf '%-26s %10s %10s %7s %12s %12s\n' "${rate} Hz ${channels} ch ${codec}" "$tours" "$tff" "$ratio" \
        "$mours" "$mff"
done
