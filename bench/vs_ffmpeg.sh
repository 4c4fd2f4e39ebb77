#!/usr/bin/env bash
# Times convert_bench against ffmpeg doing the same job on one thread: mpeg4 AVI with
# PCM sound to Motion-JPEG AVI with 16-bit stereo 44100 Hz PCM, at 640x480 and 1280x720.
# ffmpeg's -q:v is chosen so that its file is about the size of ours at quality 85.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="$root/build-bench"
work="$(mktemp -d /tmp/kv_bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2 \
    -DKELVORE_SANITIZE=OFF -DKELVORE_FUZZ=OFF -DKELVORE_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target convert_bench >/dev/null
bench="$build/bench/convert_bench"

for size in 640x480 1280x720; do
    in="$work/in_$size.avi"
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=25" \
        -f lavfi -i "sine=frequency=440:sample_rate=44100" -frames:v 250 -t 10 \
        -c:v mpeg4 -q:v 3 -c:a pcm_s16le -ac 2 "$in"
    "$bench" "$in" "$work/ours.avi" 85 >/dev/null
    ours=$(stat -c %s "$work/ours.avi")
    # The ffmpeg quantiser whose output comes closest to our size.
    best=2; bestdiff=-1
    for q in 2 3 4 5 6 7 8 10 12; do
        ffmpeg -nostdin -v error -y -threads 1 -i "$in" -threads 1 -c:v mjpeg -q:v $q \
            -c:a pcm_s16le -ar 44100 -ac 2 "$work/ff.avi"
        s=$(stat -c %s "$work/ff.avi")
        d=$(( s > ours ? s - ours : ours - s ))
        if [ $bestdiff -lt 0 ] || [ $d -lt $bestdiff ]; then best=$q; bestdiff=$d; fi
    done
    ffmpeg -nostdin -v error -y -threads 1 -i "$in" -threads 1 -c:v mjpeg -q:v $best \
        -c:a pcm_s16le -ar 44100 -ac 2 "$work/ff.avi"
    echo "== $size: ours $ours bytes at quality 85, ffmpeg $(stat -c %s "$work/ff.avi") bytes at -q:v $best"
    if command -v hyperfine >/dev/null; then
        hyperfine -N -w 1 -r 5 --export-json "$work/t.json" \
            -n kelvore "$bench $in $work/ours.avi 85" \
            -n ffmpeg "ffmpeg -nostdin -v error -y -threads 1 -i $in -threads 1 -c:v mjpeg -q:v $best -c:a pcm_s16le -ar 44100 -ac 2 $work/ff.avi"
        python3 - "$work/t.json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
print("ratio kelvore/ffmpeg (median wall time): %.3f" % (r["kelvore"] / r["ffmpeg"]))
PY
    else
        /usr/bin/time -f "kelvore %e s" "$bench" "$in" "$work/ours.avi" 85 >/dev/null
        /usr/bin/time -f "ffmpeg %e s" ffmpeg -nostdin -v error -y -threads 1 -i "$in" -threads 1 \
            -c:v mjpeg -q:v $best -c:a pcm_s16le -ar 44100 -ac 2 "$work/ff.avi"
    fi
done
