// What the AVI and MOV converters share: their byte buffers, the audio chain, the
// audio-chunk schedule, the progress reports, the output file's opening and closing
// and the writing of one audio chunk.
#pragma once

#include "engine/request.h"
#include "formats/acv.h"

#include <cstddef>
#include <cstdint>

struct AVF_FILE;

// Largest block of audio read for one chunk. Half a second of any sound the chain
// takes is far below it; only absurd intervals are cut (the rest follows later).
constexpr size_t CVT_MAX_AUDIO_READ = 2u << 20;

// The output audio: 16-bit signed stereo at 44100 Hz.
constexpr int CVT_OUT_CHANNELS = 2;
constexpr int CVT_OUT_RATE = 44100;
constexpr int CVT_OUT_BITS = 16;
constexpr int CVT_OUT_FRAME_BYTES = CVT_OUT_CHANNELS * CVT_OUT_BITS / 8;

// A malloc'd byte buffer held by a converter until its cleanup.
struct CVT_Buffer {
    unsigned char *data = nullptr;
    size_t size = 0;
};

// Makes buffer hold at least bytes (contents kept, new bytes zero). false when that
// cannot be allocated; the buffer is then unchanged.
bool CVT_bufferReserve(CVT_Buffer *buffer, size_t bytes);
void CVT_bufferRelease(CVT_Buffer *buffer);

// The engine's audio chain, set up by the running video conversion.
extern ACV_Chain CVT_videoChain;

// true for a frame rate the schedule can use and the output header can hold: from
// 0.001 to 2000000 frames per second, so that a frame lasts a whole number of at
// least 1 and at most 1000000000 microseconds. Rates are taken in double: a stored
// rate / scale of 0xFFFFFFFF / 1 or 1 / 0xFFFFFFFF is refused, not rounded into range.
bool CVT_validFrameRate(double fps);

// Frames between scheduled audio chunks: ceil(fps / 2), at least 1.
int CVT_audioSpacing(double fps);

// Audio samples of half a second of video: floor(fps * 0.5 / frames * samples),
// 0 when there are no frames, clamped to 0..INT32_MAX.
int CVT_audioInterval(double fps, int frames, double samples);

// An audio chunk follows frame cur (1-based) of frames: after the first, after every
// spacing-th and after the last but one.
bool CVT_audioChunkDue(int cur, int frames, int spacing);

// Whole percent after frame cur of frames (exact integer arithmetic).
int CVT_framePercent(int cur, int frames);

// Reports the percent of frame cur when it is a multiple of the request's step;
// true when the converter must stop now for a cancel.
bool CVT_frameProgress(CVT_Request *request, int cur, int frames);

// Creates the Motion-JPEG output, stores its descriptor in request->outputFd and
// declares its video stream and, when sound is set, its 16-bit stereo 44100 Hz PCM
// stream. null with the user's text set when the file cannot be created.
AVF_FILE *CVT_openVideoOutput(const char *path, int width, int height, double fps, bool sound,
                              CVT_Request *request);

// Closes *output when open (only this writes its index and header) and clears it.
// 1, or 0 when the close failed.
int CVT_closeVideoOutput(AVF_FILE **output);

// Writes bytes of source audio as one output chunk, through the chain when convert
// is set (work is the chain's buffer). Returns 1, or 0 after a failure with the
// user's text set where there is one.
int CVT_writeAudioChunk(AVF_FILE *output, const unsigned char *data, int bytes, bool convert,
                        CVT_Buffer *work, CVT_Request *request);
