// Reading MOV audio in its stored byte form. Debian's libquicktime decodes every
// PCM codec into native samples and has no call that hands the stored bytes back,
// so this puts them back: "raw " as unsigned and "twos" as signed samples, 16-bit
// ones big-endian, interleaved as stored.
#pragma once

#include <lqt/lqt.h>

// Bytes one sample frame (all channels) of audio track `track` takes in its stored
// form: 1 or 2 per channel; 0 when the track is not 8- or 16-bit "raw " or "twos".
int quicktime_audio_frame_bytes(quicktime_t *file, int track);

// Copies the next `samples` sample frames of audio track `track` into audio_buffer,
// which must hold samples * quicktime_audio_frame_bytes(file, track) bytes, and
// advances. Returns the bytes copied; 0 at the end, for any other codec, or on failure.
long quicktime_read_audio(quicktime_t *file, char *audio_buffer, long samples, int track);
