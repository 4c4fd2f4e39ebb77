// What the WAV and AIFF converters share: the 44-byte PCM WAV header, the output file
// written as placeholder header, sample data and final header, and the one-piece run
// of the audio chain over the whole sample data.
#pragma once

#include "engine/audio_chain.h"
#include "engine/request.h"
#include "formats/acv.h"

#include <cstddef>
#include <cstdint>

// Offsets of the 44-byte header; the sample data follows it.
enum : size_t {
    CVT_WAV_RIFF_ID = 0,
    CVT_WAV_RIFF_SIZE = 4,
    CVT_WAV_FORM_TYPE = 8,
    CVT_WAV_FMT_ID = 12,
    CVT_WAV_FMT_SIZE = 16,
    CVT_WAV_FORMAT_TAG = 20,
    CVT_WAV_CHANNELS = 22,
    CVT_WAV_RATE = 24,
    CVT_WAV_BYTE_RATE = 28,
    CVT_WAV_BLOCK_ALIGN = 32,
    CVT_WAV_BITS = 34,
    CVT_WAV_DATA_ID = 36,
    CVT_WAV_DATA_SIZE = 40,
    CVT_WAV_HEADER_SIZE = 44
};

// The one output format of both converters.
constexpr unsigned CVT_WAV_OUT_CHANNELS = 2;
constexpr unsigned CVT_WAV_OUT_RATE = 44100;
constexpr unsigned CVT_WAV_OUT_BITS = 16;

// Largest sample data of one conversion: every length of the chain is an int.
constexpr int64_t CVT_WAV_MAX_DATA = 0x7FFFFFFE;

// The header for dataSize bytes of samples; the placeholder keeps only the chunk ids,
// the fmt size and the format tag, with 0 in every other field.
void CVT_wavHeader(unsigned char header[CVT_WAV_HEADER_SIZE], uint32_t dataSize, bool placeholder);

// The output file while it is written; one that is left unfinished (a failure or a
// cancel) is closed as it stands when it goes out of scope.
struct CVT_WavOutput {
    int fd = -1;
    int64_t dataBytes = 0; // sample bytes written so far

    CVT_WavOutput() = default;
    CVT_WavOutput(const CVT_WavOutput &) = delete;
    CVT_WavOutput &operator=(const CVT_WavOutput &) = delete;
    ~CVT_WavOutput();
};

// Each returns 1, or 0 with the user's text set in request. Create truncates an existing
// file and writes the placeholder header; Finish writes the final header over it and
// closes the file. Every failed call has already closed the file.
int CVT_wavCreate(CVT_WavOutput *out, const char *path, CVT_Request *request);
int CVT_wavWrite(CVT_WavOutput *out, const void *data, size_t bytes, CVT_Request *request);
int CVT_wavFinish(CVT_WavOutput *out, CVT_Request *request);
// Closes the file without writing more (a failure or a cancel); harmless when closed.
void CVT_wavAbandon(CVT_WavOutput *out);

// The audio chain of the running WAV or AIFF conversion.
extern ACV_Chain CVT_audioChain;

// What the WAV and AIFF converters say of sound the chain cannot take.
extern const CVT_ChainTexts CVT_WAV_CHAIN_TEXTS;

// Bytes of buffer that length bytes of source need on their way through the chain
// (length itself without a chain), rounded up to even and at least 2; -1 when the
// result would pass CVT_WAV_MAX_DATA.
int64_t CVT_audioBufferBytes(int64_t length, bool convert);

// A zero-filled malloc'd buffer of bytes (from CVT_audioBufferBytes), or null.
unsigned char *CVT_audioAlloc(int64_t bytes);

// The zero-filled buffer in which length bytes of source samples are read and, when
// convert is set, run through the chain, into *audio. 1, or 0 after a failure (the
// user's text set when the data is too large).
int CVT_audioAllocSamples(unsigned char **audio, int64_t length, bool convert, CVT_Request *request);

// The last steps of both converters, after the report of 60: CVT_audioChain over the
// first length bytes of *audio (a buffer sized by CVT_audioBufferBytes) when convert is
// set, the report of 80, the data written and *audio released, the final header and
// the close. 1 when the file is complete; 0 after a failure (text set where the user
// has one) or a cancel at 80, with nothing written after it.
int CVT_audioWriteOut(CVT_WavOutput *out, unsigned char **audio, int length, bool convert,
                      CVT_Request *request);
