#!/usr/bin/env bash
# Side-by-side timings of our conversions against ffmpeg doing the same job, and of the
# AVI conversion against bench/floor_pipeline (the bare decode, convert, compress, write
# stages with one compressing thread). Writes bench/RESULTS.md and, with gnuplot,
# bench/fps_vs_size.png.
#
#   bench/vs_ffmpeg.sh                 build in build-bench, 5 timed runs per command
#   KV_BENCH_QUICK=1 bench/vs_ffmpeg.sh  a few rows, 2 runs each, printed only (for development)
#   KV_BENCH_BUILD=DIR KV_BENCH_RUNS=N bench/vs_ffmpeg.sh
#   KV_BENCH_ROWS="h264-75mbit h264-2160p" bench/vs_ffmpeg.sh   only the rows named, printed only
#
# Rows by name: mpeg4-320x240 .. mpeg4-1920x1080, h264-1920x1080, rawvideo-640x480,
# rawvideo-1280x720, mpeg4-1280x720-2cores, h264-1920x1080-2cores, workers, h264-75mbit,
# h264-2160p, start, mov, audio, encoder.
#
# A "## Notes" section at the end of bench/RESULTS.md is written by hand and kept.
#
# Video: mpeg4 AVI (250 frames, 16-bit stereo 44100 Hz PCM) at 320x240 .. 1920x1080, h264
# at 1920x1080 and rawvideo at 640x480 and 1280x720, to Motion-JPEG at quality 85; ffmpeg
# gets the -q:v whose file comes closest to ours in size, once with -threads 1 for
# decoding and encoding and once with its default threads. One row runs both programs on
# two cores (taskset -c 0,1); one row times our converter with one compression worker and
# with none (its own thread compressing, the one-frame-at-a-time encoder), the two taking
# turns over 2N + 1 runs each. Start-up: a one-frame AVI, against ffmpeg. MOV: Motion-JPEG
# with mono 16-bit "twos" sound rewrapped, against ffmpeg -c:v copy. Audio: ten minutes of
# 48000 Hz stereo 16-bit and of 22050 Hz mono 8-bit WAV to 16-bit stereo 44100 Hz.
# Decoding as the bound: a 75 Mbit/s 1920x1080 h264 input (150 noisy frames) and a
# 3840x2160 one, against ffmpeg decoding the same file alone with its default threads
# (-f null, the floor no conversion can beat) and, for 2160p, its whole conversion. Each
# command runs once to warm up; then the commands of a row run in turns, N rounds: wall
# (monotonic clock) and CPU (user + system) seconds and peak resident size are the
# medians of the N runs.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${KV_BENCH_BUILD:-$root/build-bench}"
quick="${KV_BENCH_QUICK:-0}"
rows="${KV_BENCH_ROWS:-}"
if [ "$quick" = 1 ]; then runs="${KV_BENCH_RUNS:-2}"; else runs="${KV_BENCH_RUNS:-5}"; fi
# Whether the row named runs: every row unless KV_BENCH_ROWS names some.
want() { [ -z "$rows" ] || [[ " $rows " == *" $1 "* ]]; }
work="$(mktemp -d /tmp/kv_vs_ffmpeg.XXXXXX)"
trap 'rm -rf "$work"' EXIT
for tool in ffmpeg /usr/bin/python3 taskset; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
python=/usr/bin/python3
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
started=$(date +%s)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVORE_SANITIZE=OFF -DKELVORE_FUZZ=OFF \
    -DKELVORE_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target convert_bench floor_pipeline encoder_bench >/dev/null
ours="$build/bench/convert_bench"
floor="$build/bench/floor_pipeline"
results="$work/results.tsv"   # kind, case, key=value ...
: >"$results"

# Appends one run of a command to FILE as "wall user system peak-KiB": timed FILE cmd...
# Wall time from a monotonic clock, CPU and peak from the child's resource usage
# (/usr/bin/time prints wall time in steps of 10 ms, 3% of a 0.3 s conversion).
timed() {
    $python - "$@" <<'PY'
import os, subprocess, sys, time
out, cmd = sys.argv[1], sys.argv[2:]
start = time.perf_counter()
child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
_, status, usage = os.wait4(child.pid, 0)
wall = time.perf_counter() - start
if status != 0:
    sys.exit("failed: %s" % " ".join(cmd))
with open(out, "a") as f:
    f.write("%.4f %.4f %.4f %d\n" % (wall, usage.ru_utime, usage.ru_stime, usage.ru_maxrss))
PY
}
# Medians of the runs in FILE: prints "W C M" (wall s, CPU s, peak KiB).
medians() {
    $python - "$1" <<'PY'
import statistics, sys
rows = [[float(x) for x in l.split()] for l in open(sys.argv[1]) if l.strip()]
print("%.4f %.4f %d" % (statistics.median(r[0] for r in rows), statistics.median(r[1] + r[2] for r in rows),
                        statistics.median(r[3] for r in rows)))
PY
}
quoted() { printf '%q ' "$@"; }
# Measures commands in turns, one run of each per round after a warm-up run of each, so
# that a drift of the machine's speed falls on all of them alike: turns ROUNDS NAME=CMD...
# (CMD as quoted prints it). Prints "NAME=wall NAMEcpu=cpu NAMEmem=peak-KiB" for each.
turns() {
    local rounds=$1 pair i w c m out=""
    shift
    for pair in "$@"; do
        eval "${pair#*=}" >/dev/null 2>&1 || { echo "failed: ${pair#*=}" >&2; exit 1; }
        : >"$work/turn_${pair%%=*}.txt"
    done
    for ((i = 0; i < rounds; i++)); do
        for pair in "$@"; do eval "timed $(quoted "$work/turn_${pair%%=*}.txt") ${pair#*=}"; done
    done
    for pair in "$@"; do
        read -r w c m < <(medians "$work/turn_${pair%%=*}.txt")
        out+=" ${pair%%=*}=$w ${pair%%=*}cpu=$c ${pair%%=*}mem=$m"
    done
    echo "${out# }"
}
size_of() { stat -c %s "$1"; }

ffmpeg_video() { # threads(1|default) quality input output
    local t=()
    [ "$1" = 1 ] && t=(-threads 1)
    echo ffmpeg -nostdin -v error -y "${t[@]}" -i "$3" "${t[@]}" -c:v mjpeg -q:v "$2" \
        -c:a pcm_s16le -ar 44100 -ac 2 "$4"
}

# The ffmpeg -q:v whose file comes closest in size to ours (MINE bytes): closest_q IN MINE
closest_q() {
    local best=3 bestdiff=-1 q s d
    for q in 2 3 4 5 6 7 8; do
        $(ffmpeg_video default $q "$1" "$work/ff.avi")
        s=$(size_of "$work/ff.avi")
        d=$(( s > $2 ? s - $2 : $2 - s ))
        if [ $bestdiff -lt 0 ] || [ $d -lt $bestdiff ]; then best=$q; bestdiff=$d; fi
    done
    echo $best
}

video_case() { # codec size [cores]: cores "2" runs everything under taskset -c 0,1
    local codec=$1 size=$2 cores=${3:-all} in="$work/in.avi" opts=(-c:v mpeg4 -q:v 3) pin=()
    [ "$codec" = rawvideo ] && opts=(-c:v rawvideo -pix_fmt bgr24)
    [ "$codec" = h264 ] && opts=(-c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p)
    [ "$cores" = 2 ] && pin=(taskset -c 0,1)
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=25" \
        -f lavfi -i "sine=frequency=440:sample_rate=44100" -frames:v 250 -t 10 \
        "${opts[@]}" -c:a pcm_s16le -ac 2 "$in"
    "$ours" "$in" "$work/ours.avi" 85 >/dev/null
    local mine best
    mine=$(size_of "$work/ours.avi")
    best=$(closest_q "$in" "$mine")
    $(ffmpeg_video 1 $best "$in" "$work/ff.avi")
    local ffsize; ffsize=$(size_of "$work/ff.avi")
    local row="bytes=$mine ffbytes=$ffsize q=$best cores=$cores"
    local cmds=("kelvore=$(quoted "${pin[@]}" "$ours" "$in" "$work/ours.avi" 85)")
    [ "$quick" != 1 ] && cmds+=("floor=$(quoted "${pin[@]}" "$floor" "$in" "$work/floor.mjpg" 85)")
    cmds+=("ffmpeg1=$(quoted "${pin[@]}" $(ffmpeg_video 1 $best "$in" "$work/ff.avi"))")
    cmds+=("ffmpegN=$(quoted "${pin[@]}" $(ffmpeg_video default $best "$in" "$work/ff.avi"))")
    row+=" $(turns "$runs" "${cmds[@]}")"
    printf 'video\t%s %s\t%s\n' "$codec" "$size" "$row" >>"$results"
    echo "done: $codec $size ($cores cores)" >&2
}

# Our converter with one compression worker against none: what the pool costs per frame.
# A difference of a few percent is the figure here, so the two take 2N + 1 turns.
workers_case() { # codec size
    local in="$work/in.avi"
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$2:rate=25" \
        -f lavfi -i "sine=frequency=440:sample_rate=44100" -frames:v 250 -t 10 \
        -c:v mpeg4 -q:v 3 -c:a pcm_s16le -ac 2 "$in"
    printf 'workers\t%s %s\t%s\n' "$1" "$2" "$(turns $((2 * runs + 1)) \
        "one=$(quoted "$ours" "$in" "$work/ours.avi" 85 1)" "none=$(quoted "$ours" "$in" "$work/ours.avi" 85 0)")" \
        >>"$results"
    echo "done: workers $1 $2" >&2
}

# Decoding as the bound: our conversion against ffmpeg decoding the same file alone with
# its default threads and, with whole=1, against ffmpeg's whole conversion.
decode_case() { # name size frames whole ffmpeg-video-options...
    local name=$1 size=$2 frames=$3 whole=$4 in="$work/in.avi"
    shift 4
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$frames" "$@" -an "$in"
    "$ours" "$in" "$work/ours.avi" 85 >/dev/null
    local mine best=-
    mine=$(size_of "$work/ours.avi")
    local cmds=("kelvore=$(quoted "$ours" "$in" "$work/ours.avi" 85)"
                "decode=$(quoted ffmpeg -nostdin -v error -i "$in" -an -f null -)")
    if [ "$whole" = 1 ]; then
        best=$(closest_q "$in" "$mine")
        cmds+=("ffmpegN=$(quoted $(ffmpeg_video default $best "$in" "$work/ff.avi"))")
    fi
    printf 'decode\t%s\t%s\n' "$name" "inbytes=$(size_of "$in") bytes=$mine q=$best frames=$frames \
        $(turns "$runs" "${cmds[@]}")" >>"$results"
    echo "done: $name" >&2
}

# Process start and a first frame: a one-frame AVI, where loading the libraries and
# setting up the decoder and the pool are all there is.
start_case() {
    local in="$work/one.avi"
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=320x240:rate=25" -frames:v 1 -c:v mpeg4 -q:v 3 "$in"
    printf 'start\tone mpeg4 frame 320x240\t%s\n' "$(turns "$runs" "kelvore=$(quoted "$ours" "$in" "$work/ours.avi" 85)" \
        "ffmpegN=$(quoted $(ffmpeg_video default 3 "$in" "$work/ff.avi"))")" >>"$results"
    echo "done: start" >&2
}

if [ "$quick" = 1 ]; then
    video_case mpeg4 640x480
    video_case h264 1920x1080
    video_case mpeg4 1280x720 2
    workers_case mpeg4 1280x720
else
    for size in 320x240 640x480 960x540 1280x720 1920x1080; do want mpeg4-$size && video_case mpeg4 $size; done
    want h264-1920x1080 && video_case h264 1920x1080
    for size in 640x480 1280x720; do want rawvideo-$size && video_case rawvideo $size; done
    want mpeg4-1280x720-2cores && video_case mpeg4 1280x720 2
    want h264-1920x1080-2cores && video_case h264 1920x1080 2
    want workers && workers_case mpeg4 1280x720
    want h264-75mbit && decode_case "h264 1920x1080 75 Mbit/s" 1920x1080 150 0 \
        -vf noise=alls=8:allf=t -c:v libx264 -preset fast -crf 20 -pix_fmt yuv420p
    want h264-2160p && decode_case "h264 3840x2160" 3840x2160 100 1 \
        -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p
fi

# Start-up, MOV rewrap.
if [ "$quick" != 1 ]; then
    want start && start_case
    if want mov; then
        ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=640x480:rate=25" \
            -f lavfi -i "sine=frequency=440:sample_rate=22050" -frames:v 250 -t 10 \
            -c:v mjpeg -q:v 3 -c:a pcm_s16be -ac 1 "$work/in.mov"
        printf 'mov\tmjpeg 640x480, mono twos 22050 Hz\t%s\n' "$(turns "$runs" \
            "kelvore=$(quoted "$ours" "$work/in.mov" "$work/ours.avi")" \
            "ffmpegN=$(quoted ffmpeg -nostdin -v error -y -i "$work/in.mov" -c:v copy -c:a pcm_s16le -ar 44100 \
                -ac 2 "$work/ff.avi")")" >>"$results"
        echo "done: mov" >&2
    fi

    # Audio.
    if want audio; then
        for job in "48000 2 pcm_s16le" "22050 1 pcm_u8"; do
            set -- $job
            in="$work/in.wav"
            ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:sample_rate=$1:duration=600" \
                -ac "$2" -c:a "$3" "$in"
            printf 'audio\t%s Hz %s ch %s, 600 s\t%s\n' "$1" "$2" "$3" "$(turns "$runs" \
                "kelvore=$(quoted "$ours" "$in" "$work/ours.wav")" \
                "ffmpegN=$(quoted ffmpeg -nostdin -v error -y -i "$in" -c:a pcm_s16le -ar 44100 -ac 2 "$work/ff.wav")")" \
                >>"$results"
        done
        echo "done: audio" >&2
    fi
fi
: >"$work/encoder.txt"
if [ "$quick" != 1 ] && want encoder; then "$build/bench/encoder_bench" 20 >"$work/encoder.txt"; fi

load_after="$(cut -d' ' -f1-3 /proc/loadavg)"
minutes=$(( ($(date +%s) - started + 59) / 60 ))
page="$root/bench/RESULTS.md"
[ "$quick" = 1 ] || [ -n "$rows" ] && page="$work/RESULTS.md"
$python - "$results" "$work/encoder.txt" "$work/fps.dat" "$page" "$runs" "$load_before" "$load_after" \
    "$minutes" <<'PY'
import os, platform, re, subprocess, sys
results, encoder, fpsdat, out, runs, load_before, load_after, minutes = sys.argv[1:9]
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

def figures(v, name):
    return float(v[name]), float(v[name + "cpu"]), int(v[name + "mem"]) / 1024

lines = ["# Conversion speed against ffmpeg", "",
         "Written by bench/vs_ffmpeg.sh; every figure is from one run of it on this machine (%s min)." % minutes, "",
         "- Machine: %s, %d cores, %s" % (cpu(), os.cpu_count(), platform.platform()),
         "- Load average (1, 5, 15 min) before the run %s, after it %s" % (load_before, load_after),
         "- %s; each command ran once to warm up, then the commands of a row ran in turns, %s rounds; wall and CPU (user + system)"
         " seconds and the peak resident size (the child's resource usage) are the medians of those runs." % (
             version(["ffmpeg", "-version"]), runs),
         "- Ours: bench/convert_bench, one conversion through CVT_Process, process start included"
         " (the same holds for ffmpeg). Quality 85; ffmpeg gets the -q:v whose file size comes"
         " closest to ours. floor: bench/floor_pipeline, the stages alone with one compressing thread."
         " ffmpeg 1: -threads 1 for decoding and encoding; ffmpeg N: its default threads."
         " Rows marked 2 cores run every program under taskset -c 0,1.",
         "", "## AVI to Motion-JPEG (250 frames, 16-bit stereo 44100 Hz PCM)", "",
         "| input | cores | ours s | ffmpeg 1 s | ffmpeg N s | floor s | wall /ffmpeg 1 | wall /ffmpeg N"
         " | ours CPU s | ffmpeg 1 CPU s | ffmpeg N CPU s | CPU /ffmpeg 1 | CPU /ffmpeg N"
         " | ours MiB | ffmpeg 1 MiB | ffmpeg N MiB | memory /ffmpeg 1 | memory /ffmpeg N | ours MB | ffmpeg MB (q) |",
         "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
checks = []
fps = []
for kind, case, v in rows:
    if kind != "video":
        continue
    kw, kc, km = figures(v, "kelvore")
    f1w, f1c, f1m = figures(v, "ffmpeg1")
    fnw, fnc, fnm = figures(v, "ffmpegN")
    floor = "%.3f" % float(v["floor"]) if "floor" in v else "-"
    cores = v["cores"]
    lines.append("| %s | %s | %.3f | %.3f | %.3f | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f"
                 " | %.1f | %.1f | %.1f | %.2f | %.2f | %.2f | %.2f (%s) |" % (
                     case, cores, kw, f1w, fnw, floor, kw / f1w, kw / fnw, kc, f1c, fnc, kc / f1c, kc / fnc,
                     km, f1m, fnm, km / f1m, km / fnm, int(v["bytes"]) / 1e6, int(v["ffbytes"]) / 1e6, v["q"]))
    codec, size = case.split()
    where = case + (" on 2 cores" if cores == "2" else "")
    if cores == "2":
        checks.append(("%s: wall <= 0.8 x ffmpeg default threads on the same cores" % where, kw / fnw,
                       kw / fnw <= 0.8))
        continue
    if codec == "mpeg4":
        w, h = (int(x) for x in size.split("x"))
        fps.append((w * h, size, 250 / kw, 250 / f1w, 250 / fnw))
    if codec == "mpeg4" and size in ("640x480", "1280x720"):
        checks.append(("%s: wall <= 0.5 x ffmpeg default threads" % where, kw / fnw, kw / fnw <= 0.5))
    if codec == "h264" and size == "1920x1080":
        checks.append(("%s: wall <= 0.6 x ffmpeg default threads" % where, kw / fnw, kw / fnw <= 0.6))
    checks.append(("%s: CPU <= 0.7 x ffmpeg default threads" % where, kc / fnc, kc / fnc <= 0.7))
    checks.append(("%s: peak memory <= 0.6 x ffmpeg default threads" % where, km / fnm, km / fnm <= 0.6))

workers = [(case, v) for kind, case, v in rows if kind == "workers"]
if workers:
    lines += ["", "## One compression worker against none (our converter alone)", "",
              "| input | 1 worker s | 1 worker CPU s | no worker s | no worker CPU s | CPU 1 worker / none |",
              "|---|---|---|---|---|---|"]
    for case, v in workers:
        ow, oc, _ = figures(v, "one")
        nw, nc, _ = figures(v, "none")
        lines.append("| %s | %.3f | %.3f | %.3f | %.3f | %.2f |" % (case, ow, oc, nw, nc, oc / nc))
        checks.append(("%s: CPU with one worker <= 1.05 x the one-thread encoder's" % case, oc / nc,
                       oc / nc <= 1.05))

decode = [(case, v) for kind, case, v in rows if kind == "decode"]
if decode:
    lines += ["", "## Decoding as the bound (ffmpeg decoding alone: -an -f null -, its default threads)", "",
              "| input | frames | input MB | ours s | ffmpeg decode s | ours / decode | ffmpeg whole s (q)"
              " | ours / whole | ours CPU s | decode CPU s | ours MiB |",
              "|---|---|---|---|---|---|---|---|---|---|---|"]
    for case, v in decode:
        kw, kc, km = figures(v, "kelvore")
        dw, dc, _ = figures(v, "decode")
        whole, ratio = "-", "-"
        if "ffmpegN" in v:
            fw = float(v["ffmpegN"])
            whole, ratio = "%.3f (%s)" % (fw, v["q"]), "%.2f" % (kw / fw)
            checks.append(("%s: wall <= 0.6 x ffmpeg's whole conversion" % case, kw / fw, kw / fw <= 0.6))
        else:
            checks.append(("%s: wall <= 1.1 x ffmpeg decoding alone" % case, kw / dw, kw / dw <= 1.1))
        lines.append("| %s | %s | %.1f | %.3f | %.3f | %.2f | %s | %s | %.2f | %.2f | %.1f |" % (
            case, v["frames"], int(v["inbytes"]) / 1e6, kw, dw, kw / dw, whole, ratio, kc, dc, km))

other = [(kind, case, v) for kind, case, v in rows if kind in ("start", "mov", "audio")]
if other:
    lines += ["", "## Start-up, MOV rewrap and audio (ffmpeg with its default threads)", "",
              "| job | ours s | ffmpeg s | ours/ffmpeg | ours CPU s | ffmpeg CPU s | ours peak MiB | ffmpeg peak MiB |",
              "|---|---|---|---|---|---|---|---|"]
for kind, case, v in other:
    kw, kc, km = figures(v, "kelvore")
    fw, fc, fm = figures(v, "ffmpegN")
    lines.append("| %s: %s | %.3f | %.3f | %.2f | %.3f | %.3f | %.1f | %.1f |" % (
        kind, case, kw, fw, kw / fw, kc, fc, km, fm))
    if kind == "mov":
        checks.append(("MOV rewrap <= 1.5 x ffmpeg -c:v copy", kw / fw, kw / fw <= 1.5))
    if case.startswith("48000"):
        checks.append(("48000 Hz stereo WAV <= 1.0 x ffmpeg", kw / fw, kw / fw <= 1.0))

enc = open(encoder).read()
m = re.search(r"worst ratio ([0-9.]+)", enc)
if m:
    worst = float(m.group(1))
    checks.append(("colour conversion <= 0.35 x JPEG compression of a frame (encoder_bench)", worst, worst <= 0.35))
    lines += ["", "## Colour conversion against JPEG compression (bench/encoder_bench, best of 5 x 20 frames)",
              "", "```", enc.rstrip(), "```"]
lines += ["", "## Targets", "", "| target | figure | |", "|---|---|---|"]
lines += ["| %s | %.2f | %s |" % (name, value, verdict(ok)) for name, value, ok in checks]
if fps:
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

if [ "$quick" != 1 ] && [ -z "$rows" ] && command -v gnuplot >/dev/null; then
    gnuplot <<EOF
set terminal png size 800,500
set output "$root/bench/fps_vs_size.png"
set title "AVI (mpeg4) to Motion-JPEG, quality 85: frames per second"
set xlabel "frame size (pixels)"
set ylabel "frames per second (250 frames, process start included)"
set key top right
set grid
set xrange [0:2200000]
set xtics ("320x240" 76800, "640x480" 307200, "960x540" 518400, "1280x720" 921600, "1920x1080" 2073600)
plot "$work/fps.dat" using 1:3 with linespoints title "kelvore", \
     "$work/fps.dat" using 1:4 with linespoints title "ffmpeg -threads 1", \
     "$work/fps.dat" using 1:5 with linespoints title "ffmpeg default threads"
EOF
fi
cat "$page"
