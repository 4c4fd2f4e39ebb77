#!/bin/sh
# Writes the small seed files of fuzz_config, fuzz_mov_input and fuzz_sound_member.
set -eu
cd "$(dirname "$0")"
c=fuzz_config m=fuzz_mov_input s=fuzz_sound_member
mkdir -p $c $m $s
# Settings files: accepted (folders that exist everywhere), old version, LF only, short.
printf '2.010000\r\nshowelcome\r\nsoundon\r\n/tmp\r\n/\r\n/nonexistent/klvre.res\r\n"/usr/bin/x"\r\nNotFound\r\n300\r\n-20\r\n' > $c/accepted
printf '2.000000\r\nnowelcome\r\nsoundoff\r\n/tmp\r\n/\r\n\r\n\r\n\r\n1\r\n2\r\n' > $c/old_version
printf '2.01\nnowelcome\nsoundoff\n/tmp\n/tmp/\n/\nNotFound\nNotFound\nabc\n99999999999\n' > $c/lf_only
printf '2.010000\rshowelcome soundon\r/\r/' > $c/short_cr
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
v="-f lavfi -i testsrc=size=16x16:rate=5"
a="-f lavfi -i sine=d=0.4:sample_rate=4000"
# MOV: Motion-JPEG with each audio form the converter meets.
ff $v $a -frames:v 2 -c:v mjpeg -q:v 31 -c:a pcm_s16be -ac 1 -f mov $m/mjpeg_twos16.mov
ff $v $a -frames:v 2 -c:v mjpeg -q:v 31 -c:a pcm_u8 -ac 1 -f mov $m/mjpeg_raw8.mov
ff $v $a -frames:v 2 -c:v mjpeg -q:v 31 -c:a pcm_s16be -ac 2 -f mov $m/mjpeg_stereo.mov
ff $v -frames:v 2 -c:v mjpeg -q:v 31 -f mov $m/mjpeg_silent.mov
ff $v -frames:v 2 -c:v rawvideo -pix_fmt rgb24 -f mov $m/raw_video.mov
ff $v $a -frames:v 2 -c:v mjpeg -q:v 31 -pix_fmt yuvj422p -c:a pcm_u8 -ac 1 -f mov $m/mjpeg_422_raw8.mov
# A fragmented movie: its samples are in the fragments' track runs.
gst-launch-1.0 -q videotestsrc num-buffers=4 ! video/x-raw,width=16,height=16,framerate=5/1 ! jpegenc quality=1 ! \
    qtmux name=mux fragment-duration=400 ! filesink location=$m/mjpeg_fragmented.mov \
    audiotestsrc num-buffers=4 samplesperbuffer=800 ! audio/x-raw,format=S16BE,channels=1,rate=4000 ! mux. >/dev/null
# Sound members: PCM of both sizes and Microsoft ADPCM.
ff $a -t 0.05 -c:a pcm_u8 -ac 1 $s/pcm_u8.wav
ff $a -t 0.05 -c:a pcm_s16le -ac 2 $s/pcm_s16_stereo.wav
ff $a -t 0.1 -c:a adpcm_ms -ac 1 $s/adpcm_ms.wav
# G.721: 4-bit G.726 with the format tag the codec manager knows it by (64).
ff $a -t 0.1 -c:a g726 -ar 8000 -ac 1 -b:a 32k $s/g721.wav
python3 - "$s/g721.wav" <<'PY'
import struct, sys
p = sys.argv[1]
b = bytearray(open(p, 'rb').read())
i = b.find(b'fmt ')
b[i + 8:i + 10] = struct.pack('<H', 64)
open(p, 'wb').write(b)
PY
