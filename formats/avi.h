// AVI file library: writes RIFF AVI files with one video stream, an optional audio
// stream and an "idx1" index, and reads them back.
//
// Writing:  AVF_openOutput; AVF_setVideoFormat (and AVF_setAudioFormat with sound)
//           at any time before closing; any mix of AVF_addVideoFrame,
//           AVF_addAudioData, AVF_repeatFrame; AVF_close writes index and header.
// Reading:  AVF_openInput; AVF_readChunk in file order, or, when opened with an
//           index, the frame and audio operations; AVF_close.
//
// Failures return -1 (or null) and store a code in AVF_error, which keeps the last
// failure: no operation resets it.
//
// Files: avi_writer.cpp (record, chunks, closing) calls avi_layout.cpp (index and
// header written at close); both and avi_reader.cpp use avi_common.cpp (AVF_error,
// its texts, AVF_sampleSize), which calls none of them.
#pragma once

#include <cstdint>

enum {
    AVF_ERR_NONE = 0,
    AVF_ERR_SIZE_LIMIT = 1,
    AVF_ERR_OPEN = 2,
    AVF_ERR_READ = 3,
    AVF_ERR_WRITE = 4,
    AVF_ERR_WRITE_INDEX = 5,
    AVF_ERR_CLOSE = 6,
    AVF_ERR_NOT_PERMITTED = 7,
    AVF_ERR_NO_MEMORY = 8,
    AVF_ERR_NOT_AVI = 9,
    AVF_ERR_NO_HEADER_LIST = 10,
    AVF_ERR_NO_MOVI_LIST = 11,
    AVF_ERR_NO_VIDEO = 12,
    AVF_ERR_NEED_INDEX = 13,
    AVF_ERR_UNKNOWN = 14
};

enum { AVF_MODE_WRITE = 0, AVF_MODE_READ = 1 };

// Largest file the writer produces, counting data, chunk headers and the index.
constexpr int64_t AVF_MAX_FILE_SIZE = 2000000000;
// Room left at the start of an output file for the header that closing writes.
constexpr int AVF_HEADER_SIZE = 2048;
// The in-memory index grows by this many entries at a time.
constexpr int AVF_INDEX_GROWTH = 4096;

// Index flag of a key frame; every video frame written is one.
constexpr uint32_t AVF_FLAG_KEYFRAME = 0x10;

// One "idx1" entry, held in memory in the 16-byte little-endian form the file stores.
struct AVF_IndexEntry {
    char tag[4];
    uint32_t flags;
    uint32_t offset; // of the chunk's tag, from the start of the file
    uint32_t length; // data length, not rounded up to even
};
static_assert(sizeof(AVF_IndexEntry) == 16, "index entries are 16 bytes");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "index entries are kept in file byte order");

struct AVF_VideoIndexEntry {
    int offset; // of the frame's data
    int length;
};

struct AVF_AudioIndexEntry {
    int offset; // of the chunk's data
    int length;
    int total; // audio bytes in all chunks before this one
};

struct AVF_FILE {
    int fd;
    int mode; // AVF_MODE_WRITE or AVF_MODE_READ
    int width;
    int height;
    double fps;
    char compressor[8]; // four-character code and a zero
    int videoStream;
    int videoFrames;
    char videoTag[4];
    int videoPos;
    int audioFormat;
    int audioChannels;
    int audioRate;
    int audioBits;
    int audioStream;
    int audioBytes;
    int audioChunks;
    char audioTag[4];
    int audioChunkPos;
    int audioBytePos;
    int filePos; // write mode: where the next chunk goes
    int indexCount;
    int indexCapacity;
    AVF_IndexEntry *index;
    AVF_VideoIndexEntry *videoIndex;
    AVF_AudioIndexEntry *audioIndex;
    int lastFramePos;
    int lastFrameLen;
    int indexRequired;
    int moviStart; // read mode: first byte after the "movi" list type
};

extern int AVF_error;

// Writing.
AVF_FILE *AVF_openOutput(const char *name);
void AVF_setVideoFormat(AVF_FILE *file, int width, int height, double fps, const char *compressor);
void AVF_setAudioFormat(AVF_FILE *file, int channels, int rate, int bits, int format);
int AVF_addVideoFrame(AVF_FILE *file, const void *data, int bytes);
int AVF_addAudioData(AVF_FILE *file, const void *data, int bytes);
int AVF_repeatFrame(AVF_FILE *file);
int AVF_bytesLeft(const AVF_FILE *file);
int AVF_writeChunk(AVF_FILE *file, const void *data, int length, int audio);
// Appends the index and writes the header; called by AVF_close in write mode.
int AVF_finishOutput(AVF_FILE *file);

// Both modes: closes the descriptor and releases the record, also on failure.
int AVF_close(AVF_FILE *file);

// Errors.
void AVF_logError(const char *text);
const char *AVF_errorText();

// Reading.
AVF_FILE *AVF_openInput(const char *name, int buildIndex);
// 1 video chunk read, 2 audio chunk read, 0 end or failure,
// -1 video chunk larger than its buffer, -2 audio chunk larger than its buffer.
// *length receives the chunk length rounded up to even.
int AVF_readChunk(AVF_FILE *file, void *videoBuffer, int videoSize, void *audioBuffer, int audioSize,
                  int *length);
int AVF_getFrameCount(const AVF_FILE *file);
int AVF_getWidth(const AVF_FILE *file);
int AVF_getHeight(const AVF_FILE *file);
double AVF_getFrameRate(const AVF_FILE *file);
const char *AVF_getCompressor(const AVF_FILE *file);
int AVF_getAudioChannels(const AVF_FILE *file);
int AVF_getAudioBits(const AVF_FILE *file);
int AVF_getAudioFormat(const AVF_FILE *file);
int AVF_getAudioRate(const AVF_FILE *file);
int AVF_getAudioBytes(const AVF_FILE *file);
int AVF_getFrameSize(AVF_FILE *file, int frame);
int AVF_rewind(AVF_FILE *file);
int AVF_seekVideo(AVF_FILE *file, int frame);
// The buffer must hold AVF_getFrameSize bytes of the current frame.
int AVF_readVideoFrame(AVF_FILE *file, void *buffer);
int AVF_seekAudio(AVF_FILE *file, int byte);
int AVF_readAudioData(AVF_FILE *file, void *buffer, int bytes);

// Microseconds per frame as the header stores them (the video scale, at a rate of
// 1000000): 0 for a rate below 0.001 fps, not a number, or so high that a frame
// lasts under half a microsecond; no rate gives more than 1000000000.
uint32_t AVF_microsecondsPerFrame(double fps);

// Audio sample size in bytes: whole bytes per sample times channels, at least 1.
int64_t AVF_sampleSize(int64_t bits, int64_t channels);
