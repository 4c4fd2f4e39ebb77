// MOV input: our own stand-in for the quicktime4linux reading interface, with exactly
// the calls the MOV converter makes, over libavformat's MOV demuxer. Nothing is
// decoded: frames and sound come back as the file stores them, the track properties as
// its movie header states them (our own bounded walk of it, formats/mov_atoms.h).
// Movie fragments are read too. Track numbers count the tracks of one kind from 0 in
// the order of the file.
#pragma once

struct quicktime_s;
typedef struct quicktime_s quicktime_t;

// Opens path for reading (rd 1, wr 0; nothing else is supported). NULL when the file
// is no MOV file, its atoms do not hold together or the demuxer refuses it; the
// reason then goes to the log.
quicktime_t *quicktime_open(const char *path, int rd, int wr);
// Closes and frees the handle; 0.
int quicktime_close(quicktime_t *file);

int quicktime_video_tracks(quicktime_t *file);
int quicktime_audio_tracks(quicktime_t *file);

// Four-character code of the track's first sample description; NULL without the track.
char *quicktime_video_compressor(quicktime_t *file, int track);
char *quicktime_audio_compressor(quicktime_t *file, int track);

// Sound description of the track: bits per sample, channels, whole samples per second;
// 0 without the track.
int quicktime_audio_bits(quicktime_t *file, int track);
int quicktime_track_channels(quicktime_t *file, int track);
long quicktime_sample_rate(quicktime_t *file, int track);
// Sample frames of the sound track.
long quicktime_audio_length(quicktime_t *file, int track);

// Frames of the video track (those the file holds), their size in pixels, and the
// track's rate as time scale over first frame duration (0 when either is not positive).
long quicktime_video_length(quicktime_t *file, int track);
int quicktime_video_width(quicktime_t *file, int track);
int quicktime_video_height(quicktime_t *file, int track);
float quicktime_frame_rate(quicktime_t *file, int track);
// Media time units per second of the track, and the duration of its first frame in
// them (*constant set when every frame lasts as long); taken as stored, as int.
int lqt_video_time_scale(quicktime_t *file, int track);
int lqt_frame_duration(quicktime_t *file, int track, int *constant);

// Stored bytes of frame `frame` (from 0); 0 when there is no such frame.
long quicktime_frame_size(quicktime_t *file, long frame, int track);
// Copies the next frame as stored into video_buffer, which must hold its
// quicktime_frame_size, and advances. Returns its byte count, 0 on failure.
long quicktime_read_frame(quicktime_t *file, unsigned char *video_buffer, int track);

// Bytes one sample frame (all channels) of the sound track takes as stored: channels
// times 1 or 2; 0 when the track is not 8- or 16-bit "raw " or "twos".
int quicktime_audio_frame_bytes(quicktime_t *file, int track);
// Copies the next `samples` sample frames of the sound track as stored (no decoding)
// into audio_buffer, which must hold samples * quicktime_audio_frame_bytes, and
// advances. Returns the bytes copied; 0 at the end, for any other codec, or on failure.
long quicktime_read_audio(quicktime_t *file, char *audio_buffer, long samples, int track);
