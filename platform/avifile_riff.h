// Walk of an AVI file's RIFF chunks: the main and stream headers, the stream formats as
// stored, and where every stream's data chunks lie. Used by the AVI input layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/wintypes.h"

struct AviChunkRef {
    uint64_t offset;  // file offset of the chunk's data (after its 8-byte header)
    uint32_t size;    // data bytes present in the file
    uint64_t before;  // data bytes of the same stream in the chunks before this one
};

struct AviStreamLayout {
    FOURCC fccType = 0;
    FOURCC fccHandler = 0;
    DWORD dwFlags = 0;
    WORD wPriority = 0;
    WORD wLanguage = 0;
    DWORD dwInitialFrames = 0;
    DWORD dwScale = 0;
    DWORD dwRate = 0;
    DWORD dwStart = 0;
    DWORD dwLength = 0;
    DWORD dwSuggestedBufferSize = 0;
    DWORD dwQuality = 0;
    DWORD dwSampleSize = 0;
    int16_t rcFrame[4] = {0, 0, 0, 0};
    std::vector<uint8_t> format;  // "strf" bytes as stored
    std::string name;             // "strn"
    std::vector<AviChunkRef> chunks;
    uint64_t dataBytes = 0;       // sum of the chunk sizes
};

struct AviLayout {
    DWORD dwMicroSecPerFrame = 0;
    DWORD dwMaxBytesPerSec = 0;
    DWORD dwFlags = 0;
    DWORD dwTotalFrames = 0;
    DWORD dwSuggestedBufferSize = 0;
    DWORD dwWidth = 0;
    DWORD dwHeight = 0;
    std::vector<AviStreamLayout> streams;
};

// Limits on what a file may make us hold.
constexpr size_t kAviMaxStreams = 100;            // stream numbers are two digits
constexpr uint32_t kAviMaxFormatBytes = 1 << 20;  // one "strf"
constexpr size_t kAviMaxChunks = 1 << 22;         // data chunks over all streams

// Reads the layout of the AVI file open on fd. 0 on success, else an AVIERR_* code:
// AVIERR_BADFORMAT when it is not a RIFF AVI file with a header list and a "movi" list,
// or when the walk of a list's chunks loses its step before the list ends (odd chunks
// without their pad byte, a list size that falls short) and no idx1 gives the chunks;
// AVIERR_FILEREAD when reading fails. A truncated file keeps the chunks that are present.
// Empty video chunks after a stream's last non-empty one are not kept.
// Sizes of 0 to 4 and all ones are placeholders: such a form, and the last "movi" list
// of a form, reach the end of the file.
LONG avi_read_layout(int fd, AviLayout& out);
