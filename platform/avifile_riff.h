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
    // Where the header of an idx1 stands whose entries are out of file order or whose
    // sizes are not their chunks' (ffmpeg's demuxer reads such a file in the index's
    // order and loses it); 0 when there is none.
    uint64_t misleadingIndex = 0;
};

// Limits on what a file may make us hold.
constexpr size_t kAviMaxStreams = 100;            // stream numbers are two digits
constexpr uint32_t kAviMaxFormatBytes = 1 << 20;  // one "strf"
constexpr size_t kAviMaxChunks = 1 << 22;         // data chunks over all streams

// Reads the layout of the AVI file open on fd. 0 on success, else an AVIERR_* code:
// AVIERR_BADFORMAT when it is not a RIFF AVI file with a header list, or when neither a
// "movi" list nor any data chunk is found behind it; AVIERR_FILEREAD when reading fails.
// The data is one scan of chunk headers from the header list to the file's end, through
// "movi" and "rec " lists and "AVIX" forms whatever sizes they state; a data chunk is
// taken when its id is a known stream's and its size fits in the file. A later RIFF
// "AVI " form (files joined) is read on when its streams are the first one's, else the
// data ends there. Where a header cannot be followed, the scan looks on byte by byte for
// the next one whose own end lands on another (or the file's end); a chunk that runs past
// the file's end is the last, cut to what is there, unless headers follow inside it.
// Where the scan lost its step, idx1 and the OpenDML indexes add the chunks at whose
// offsets a header of the entry's stream stands, sized by the header or by the entry,
// whichever ends on another header. Sources that disagree: an index's chunk wins over one
// the scan found by looking on, and over a walked one it overlaps; of two index chunks
// that overlap, the first ends where the second's header stands. Each chunk once, in
// file order. A truncated file keeps the chunks that are present.
// Empty video chunks after a stream's last non-empty one are not kept.
LONG avi_read_layout(int fd, AviLayout& out);
