#!/bin/sh
# Writes the small seed files of the AIFF reader and audio chain fuzz targets.
cd "$(dirname "$0")/.." || exit 1
a=fuzz_aiff_reader c=fuzz_acv_chain
# 16-bit mono 22050 Hz, 4 frames.
printf 'FORM\0\0\0\066AIFFCOMM\0\0\0\022\0\001\0\0\0\004\0\020\100\015\254\104\0\0\0\0\0\0SSND\0\0\0\020\0\0\0\0\0\0\0\0\001\002\003\004\005\006\007\010' > $a/mono16.aiff
# 8-bit stereo 44100 Hz behind an odd NAME chunk, SSND offset 4.
printf 'FORM\0\0\0\104AIFFNAME\0\0\0\005abcde\0COMM\0\0\0\022\0\002\0\0\0\002\0\010\100\016\254\104\0\0\0\0\0\0SSND\0\0\0\020\0\0\0\004\0\0\0\0xxxx\001\002\003\004' > $a/stereo8.aiff
# Chain: source format index, channels, rate; target the same; then sample bytes.
printf '\0\0\0\001\0\0\126\042\0\0\003\002\0\0\254\104\200\201\202\203\204\205\206\207' > $c/u8_mono_22050
printf '\0\0\005\002\0\0\273\200\0\0\003\002\0\0\254\104\001\002\003\004\005\006\007\010\011\012\013\014' > $c/s16msb_stereo_48000
printf '\0\0\003\004\0\001\167\000\0\0\003\002\0\0\254\104\001\002\003\004\005\006\007\010\011\012\013\014\015\016\017\020' > $c/s16lsb_4ch_96000
printf '\0\0\001\001\0\0\037\100\0\0\003\002\0\0\254\104\001\002\003\004\005' > $c/s8_mono_8000
