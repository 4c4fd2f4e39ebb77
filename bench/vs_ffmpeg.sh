#!/usr/bin/env bash
# Side-by-side timings of our conversions against ffmpeg doing the same job, and of the
# AVI conversion against bench/floor_pipeline (the bare decode, convert, compress, write
# stages with our threading). Writes bench/RESULTS.md and bench/fps_vs_size.png.
#
#   bench/vs_ffmpeg.sh            build in build-bench, 5 timed runs per command
#   KV_BENCH_BUILD=DIR KV_BENCH_RUNS=N bench/vs_ffmpeg.sh
#
# A "## Notes" section at the end of bench/RESULTS.md is written by hand and kept.
#
# Video: mpeg4 AVI (250 frames, 16-bit stereo 44100 Hz PCM) at 320x240 .. 1280x720 and
# rawvideo AVI at 640x480 and 1280x720, to Motion-JPEG at quality 85; ffmpeg gets the
# -q:v whose file comes closest to ours in size, once with -threads 1 for decoding and
# encoding and once with its default threads. MOV: Motion-JPEG with mono 16-bit "twos"
# sound rewrapped, against ffmpeg -c:v copy. Audio: ten minutes of 48000 Hz stereo
# 16-bit and of 22050 Hz mono 8-bit WAV to 16-bit stereo 44100 Hz (the cases of
# bench/audio_vs_ffmpeg.sh). Times are hyperfine medians; memory is the peak resident
# size from /usr/bin/time.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${KV_BENCH_BUILD:-$root/build-bench}"
runs="${KV_BENCH_RUNS:-5}"
work="$(mktemp -d /tmp/kv_vs_ffmpeg.XXXXXX)"
trap 'rm -rf "$work"' EXIT
for tool in hyperfine ffmpeg gnuplot python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVORE_SANITIZE=OFF -DKELVORE_FUZZ=OFF \
    -DKELVORE_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target convert_bench floor_pipeline encoder_bench >/dev/null
ours="$build/bench/convert_bench"
floor="$build/bench/floor_pipeline"
results="$work/results.tsv"   # kind, case, key=value ...
: >"$results"

# Median wall times in seconds of the named commands: time_all OUT name cmd [name cmd ...]
time_all() {
    local out=$1; shift
    local args=()
    while [ $# -gt 0 ]; do args+=(-n "$1" "$2"); shift 2; done
    hyperfine -N -w 1 -r "$runs" --export-json "$out" "${args[@]}" >/dev/null 2>&1
}
medians() {
    python3 - "$1" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print("%s=%.4f" % (r["command"], r["median"]), end=" ")
PY
}
peak_kib() { /usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -n 1; }
size_of() { stat -c %s "$1"; }

ffmpeg_video() { # threads(1|default) quality input output
    local t=()
    [ "$1" = 1 ] && t=(-threads 1)
    echo ffmpeg -nostdin -v error -y "${t[@]}" -i "$3" "${t[@]}" -c:v mjpeg -q:v "$2" \
        -c:a pcm_s16le -ar 44100 -ac 2 "$4"
}

video_case() { # codec size
    local codec=$1 size=$2 in="$work/in.avi" opts=(-c:v mpeg4 -q:v 3)
    [ "$codec" = rawvideo ] && opts=(-c:v rawvideo -pix_fmt bgr24)
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=25" \
        -f lavfi -i "sine=frequency=440:sample_rate=44100" -frames:v 250 -t 10 \
        "${opts[@]}" -c:a pcm_s16le -ac 2 "$in"
    "$ours" "$in" "$work/ours.avi" 85 >/dev/null
    local mine best=3 bestdiff=-1 q s d
    mine=$(size_of "$work/ours.avi")
    for q in 2 3 4 5 6 7 8; do
        $(ffmpeg_video 1 $q "$in" "$work/ff.avi")
        s=$(size_of "$work/ff.avi")
        d=$(( s > mine ? s - mine : mine - s ))
        if [ $bestdiff -lt 0 ] || [ $d -lt $bestdiff ]; then best=$q; bestdiff=$d; fi
    done
    $(ffmpeg_video 1 $best "$in" "$work/ff.avi")
    local ffsize; ffsize=$(size_of "$work/ff.avi")
    time_all "$work/t.json" kelvore "$ours $in $work/ours.avi 85" \
        floor "$floor $in $work/floor.mjpg 85" \
        ffmpeg1 "$(ffmpeg_video 1 $best "$in" "$work/ff.avi")" \
        ffmpegN "$(ffmpeg_video default $best "$in" "$work/ff.avi")"
    printf 'video\t%s %s\t%s bytes=%s ffbytes=%s q=%s mem=%s floormem=%s ffmem=%s\n' "$codec" "$size" \
        "$(medians "$work/t.json")" "$mine" "$ffsize" "$best" \
        "$(peak_kib "$ours" "$in" "$work/ours.avi" 85)" \
        "$(peak_kib "$floor" "$in" "$work/floor.mjpg" 85)" \
        "$(peak_kib $(ffmpeg_video 1 $best "$in" "$work/ff.avi"))" >>"$results"
    echo "done: $codec $size" >&2
}

for size in 320x240 640x480 960x540 1280x720; do video_case mpeg4 $size; done
for size in 640x480 1280x720; do video_case rawvideo $size; done

# MOV rewrap.
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=640x480:rate=25" \
    -f lavfi -i "sine=frequency=440:sample_rate=22050" -frames:v 250 -t 10 \
    -c:v mjpeg -q:v 3 -c:a pcm_s16be -ac 1 "$work/in.mov"
time_all "$work/t.json" kelvore "$ours $work/in.mov $work/ours.avi" \
    ffmpeg1 "ffmpeg -nostdin -v error -y -i $work/in.mov -c:v copy -c:a pcm_s16le -ar 44100 -ac 2 $work/ff.avi"
printf 'mov\tmjpeg 640x480, mono twos 22050 Hz\t%s\n' "$(medians "$work/t.json")" >>"$results"
echo "done: mov" >&2

# Audio.
for job in "48000 2 pcm_s16le" "22050 1 pcm_u8"; do
    set -- $job
    in="$work/in.wav"
    ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:sample_rate=$1:duration=600" \
        -ac "$2" -c:a "$3" "$in"
    time_all "$work/t.json" kelvore "$ours $in $work/ours.wav" \
        ffmpeg1 "ffmpeg -nostdin -v error -y -i $in -c:a pcm_s16le -ar 44100 -ac 2 $work/ff.wav"
    printf 'audio\t%s Hz %s ch %s, 600 s\t%s mem=%s ffmem=%s\n' "$1" "$2" "$3" "$(medians "$work/t.json")" \
        "$(peak_kib "$ours" "$in" "$work/ours.wav")" \
        "$(peak_kib ffmpeg -nostdin -v error -y -i "$in" -c:a pcm_s16le -ar 44100 -ac 2 "$work/ff.wav")" \
        >>"$results"
done
echo "done: audio" >&2

"$build/bench/encoder_bench" 20 >"$work/encoder.txt"

python3 - "$results" "$work/encoder.txt" "$work/fps.dat" "$root/bench/RESULTS.md" "$runs" <<'PY'
import os, platform, re, subprocess, sys
results, encoder, fpsdat, out, runs = sys.argv[1:6]
rows = []
for line in open(results):
    kind, case, rest = line.rstrip("\n").split("\t")
    rows.append((kind, case, dict(kv.split("=") for kv in rest.split())))

def cpu():
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return platform.processor()

def version(cmd):
    try:
        return subprocess.run(cmd, capture_output=True, text=True).stdout.splitlines()[0]
    except Exception:
        return "?"

def verdict(ok):
    return "met" if ok else "MISSED"

lines = ["# Conversion speed against ffmpeg", "",
         "Written by bench/vs_ffmpeg.sh; every figure is from one run of it on this machine.", "",
         "- Machine: %s, %d cores, %s; load average at the end %s" % (
             cpu(), os.cpu_count(), platform.platform(), " ".join(open("/proc/loadavg").read().split()[:3])),
         "- %s; times are hyperfine medians of %s runs after a warm-up; memory is the peak resident"
         " size (/usr/bin/time -v) of one run." % (version(["ffmpeg", "-version"]), runs),
         "- Ours: bench/convert_bench, one conversion through CVT_Process, process start included"
         " (the same holds for ffmpeg). Quality 85; ffmpeg gets the -q:v whose file size comes"
         " closest to ours. floor: bench/floor_pipeline, the stages alone with our threading.",
         "", "## AVI to Motion-JPEG (250 frames, 16-bit stereo 44100 Hz PCM)", "",
         "| input | ours s | floor s | ffmpeg -threads 1 s | ffmpeg default s | ours/ffmpeg 1 | ours/ffmpeg default"
         " | ours/floor | ours MB | ffmpeg MB (q) | ours peak MiB | floor peak MiB | ours/floor memory |",
         "|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
checks = []
fps = []
for kind, case, v in rows:
    if kind != "video":
        continue
    k, fl, f1, fn = (float(v[x]) for x in ("kelvore", "floor", "ffmpeg1", "ffmpegN"))
    mem, fmem = int(v["mem"]), int(v["floormem"])
    lines.append("| %s | %.3f | %.3f | %.3f | %.3f | %.2f | %.2f | %.2f | %.2f | %.2f (%s) | %.1f | %.1f | %.2f |" % (
        case, k, fl, f1, fn, k / f1, k / fn, k / fl, int(v["bytes"]) / 1e6, int(v["ffbytes"]) / 1e6, v["q"],
        mem / 1024, fmem / 1024, mem / fmem))
    codec, size = case.split()
    if codec == "mpeg4":
        w, h = (int(x) for x in size.split("x"))
        fps.append((w * h, size, 250 / k, 250 / f1, 250 / fn))
    if size in ("640x480", "1280x720") and codec == "mpeg4":
        checks.append(("%s: ours <= 0.75 x ffmpeg -threads 1" % case, k / f1, k / f1 <= 0.75))
    if case == "mpeg4 640x480":
        checks.append(("%s: ours <= 1.0 x ffmpeg default threads" % case, k / fn, k / fn <= 1.0))
    checks.append(("%s: ours <= 1.15 x floor" % case, k / fl, k / fl <= 1.15))
    checks.append(("%s: peak memory <= 1.2 x floor" % case, mem / fmem, mem / fmem <= 1.2))

lines += ["", "## MOV rewrap and audio", "", "| job | ours s | ffmpeg s | ours/ffmpeg | ours peak MiB | ffmpeg peak MiB |",
          "|---|---|---|---|---|---|"]
for kind, case, v in rows:
    if kind == "video":
        continue
    k, f = float(v["kelvore"]), float(v["ffmpeg1"])
    mem = "%.1f" % (int(v["mem"]) / 1024) if "mem" in v else "-"
    fmem = "%.1f" % (int(v["ffmem"]) / 1024) if "ffmem" in v else "-"
    lines.append("| %s: %s | %.3f | %.3f | %.2f | %s | %s |" % (kind, case, k, f, k / f, mem, fmem))
    if kind == "mov":
        checks.append(("MOV rewrap <= 1.5 x ffmpeg -c:v copy", k / f, k / f <= 1.5))
    if case.startswith("48000"):
        checks.append(("48000 Hz stereo WAV <= 1.0 x ffmpeg", k / f, k / f <= 1.0))

enc = open(encoder).read()
worst = float(re.search(r"worst ratio ([0-9.]+)", enc).group(1))
checks.append(("colour conversion <= 0.35 x JPEG compression of a frame (encoder_bench)", worst, worst <= 0.35))
lines += ["", "## Colour conversion against JPEG compression (bench/encoder_bench, best of 5 x 20 frames)",
          "", "```", enc.rstrip(), "```", "", "## Targets", "", "| target | figure | |", "|---|---|---|"]
lines += ["| %s | %.2f | %s |" % (name, value, verdict(ok)) for name, value, ok in checks]
lines += ["", "## Frames per second against frame size (mpeg4 input)", "", "![fps](fps_vs_size.png)", "",
          "| size | ours fps | ffmpeg -threads 1 fps | ffmpeg default fps |", "|---|---|---|---|"]
lines += ["| %s | %.0f | %.0f | %.0f |" % (s, a, b, c) for _, s, a, b, c in sorted(fps)]
# A hand-written "## Notes" section at the end of the previous page is kept.
notes = ""
if os.path.exists(out):
    old = open(out).read()
    if "\n## Notes" in old:
        notes = "\n" + old[old.index("\n## Notes") + 1:]
open(out, "w").write("\n".join(lines) + "\n" + notes)
with open(fpsdat, "w") as f:
    for px, s, a, b, c in sorted(fps):
        f.write("%d %s %.2f %.2f %.2f\n" % (px, s, a, b, c))
PY

gnuplot <<EOF
set terminal png size 800,500
set output "$root/bench/fps_vs_size.png"
set title "AVI (mpeg4) to Motion-JPEG, quality 85: frames per second"
set xlabel "frame size (pixels)"
set ylabel "frames per second (250 frames, process start included)"
set key top right
set grid
set xrange [0:1000000]
set xtics ("320x240" 76800, "640x480" 307200, "960x540" 518400, "1280x720" 921600)
plot "$work/fps.dat" using 1:3 with linespoints title "kelvore", \
     "$work/fps.dat" using 1:4 with linespoints title "ffmpeg -threads 1", \
     "$work/fps.dat" using 1:5 with linespoints title "ffmpeg default threads"
EOF
cat "$root/bench/RESULTS.md"
