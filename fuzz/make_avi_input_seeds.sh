#!/usr/bin/env bash
# Writes the small seed files of fuzz_avi_input (a few KB each) with ffmpeg.
set -euo pipefail
out="$(dirname "$0")/corpus/fuzz_avi_input"
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
v="-f lavfi -i testsrc=size=16x16:rate=5"
a="-f lavfi -i sine=d=0.4"
ff $v $a -frames:v 3 -c:v mpeg4 -c:a pcm_u8 -ar 4000 -ac 1 "$out/mpeg4_pcm.avi"
ff $v -frames:v 2 -c:v rawvideo -pix_fmt bgr24 "$out/raw_bgr24.avi"
ff $v -frames:v 2 -c:v rawvideo -pix_fmt pal8 "$out/raw_pal8.avi"
ff $v $a -frames:v 3 -c:v mjpeg -c:a adpcm_ms -ar 8000 -ac 1 "$out/mjpeg_adpcm.avi"
ff $v $a -frames:v 4 -c:v libx264 -bf 2 -c:a libmp3lame -ar 8000 -ac 1 -b:a 8k "$out/h264_mp3.avi"
ff $v $a -frames:v 2 -c:v huffyuv -c:a pcm_alaw -ar 4000 -ac 1 "$out/huffyuv_alaw.avi"
