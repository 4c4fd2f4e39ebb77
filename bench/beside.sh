#!/usr/bin/env bash
# Two builds of convert_bench timed beside each other on the same inputs, taking turns, so
# that a drift of the machine's speed falls on both alike: a change's cost against the
# build before it, where bench/vs_ffmpeg.sh holds each against ffmpeg.
#
#   bench/beside.sh OLD_CONVERT_BENCH NEW_CONVERT_BENCH [ROUNDS]   (default 7 rounds)
#
# Inputs (made once by ffmpeg): MPEG-4 1280x720 with PCM, H.264 1920x1080 with AC-3,
# MPEG-4 640x480 with MP3, and ten minutes of sound as 48000 Hz PCM WAV, FLAC, MP3 and
# IMA ADPCM in WAV, and AIFF. Prints the medians of wall and CPU seconds per input.
set -euo pipefail
old=$(realpath "$1") new=$(realpath "$2") rounds=${3:-7}
work="$(mktemp -d /tmp/kv_beside.XXXXXX)"
trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -nostdin -v error -y "$@"; }
video() { echo "-f lavfi -i testsrc2=size=$1:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t $2"; }
sound="-f lavfi -i anoisesrc=r=48000:a=0.3:d=600:seed=7 -ac 2"
ff $(video 1280x720 10) -c:v mpeg4 -q:v 3 -c:a pcm_s16le -ac 2 "$work/mpeg4-720p-pcm.avi"
ff $(video 1920x1080 6) -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p -c:a ac3 -ac 2 "$work/h264-1080p-ac3.avi"
ff $(video 640x480 20) -c:v mpeg4 -q:v 3 -c:a libmp3lame -b:a 128k -ac 2 "$work/mpeg4-480p-mp3.avi"
ff $sound -c:a pcm_s16le "$work/pcm-48k.wav"
ff $sound -c:a flac "$work/flac.wav"
ff $sound -c:a libmp3lame -b:a 192k "$work/mp3.wav"
ff $sound -c:a adpcm_ima_wav "$work/ima-adpcm.wav"
ff $sound -c:a pcm_s16be "$work/pcm.aiff"
/usr/bin/python3 - "$old" "$new" "$rounds" "$work" <<'PY'
import os, statistics, subprocess, sys, time
old, new, rounds, work = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
inputs = sorted(f for f in os.listdir(work) if not f.startswith("out"))
def run(prog, name):
    out = "out.avi" if name.endswith(".avi") else "out.wav"
    cmd = [prog, os.path.join(work, name), os.path.join(work, out), "85"]
    start = time.perf_counter()
    child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit("failed: " + " ".join(cmd))
    return wall, usage.ru_utime + usage.ru_stime
print("| input | previous wall | now wall | previous CPU | now CPU |")
print("|---|---|---|---|---|")
for name in inputs:
    got = {old: [], new: []}
    for prog in (old, new):
        run(prog, name)  # warm-up
    for _ in range(rounds):
        for prog in (old, new):
            got[prog].append(run(prog, name))
    med = lambda prog, i: statistics.median(r[i] for r in got[prog])
    print("| %s | %.3f | %.3f | %.2f | %.2f |" % (name, med(old, 0), med(new, 0), med(old, 1), med(new, 1)))
PY
