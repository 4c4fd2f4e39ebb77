// Reading RIFF files (AVI, WAV), from a file or from memory: little-endian loads (and the
// big-endian ones of other layouts), bounded reads and the one bounded step of every
// chunk walk. Sizes in a file are untrusted: a chunk header must fit where it stands, and
// a chunk whose declared size runs past its parent or the file's end is cut at what the
// file holds there (whichever end comes first). Nothing here allocates; what a caller
// reads is bounded by the held size.
#pragma once

#include <cstddef>
#include <cstdint>

uint16_t riff_get16(const unsigned char *at);
uint32_t riff_get32(const unsigned char *at);
// Big-endian loads, for the layouts that use them (QuickTime atoms).
uint16_t riff_get16BE(const unsigned char *at);
uint32_t riff_get32BE(const unsigned char *at);
uint64_t riff_get64BE(const unsigned char *at);

// True when the four bytes at `at` are the tag, exactly or ignoring ASCII case.
bool riff_isTag(const unsigned char *at, const char *tag);
bool riff_isTagNoCase(const unsigned char *at, const char *tag);

// Where chunks are read from: size is what the file holds, read gives all the bytes
// asked for at offset or false.
struct RiffSource {
    uint64_t size = 0;
    bool (*read)(void *context, uint64_t offset, void *into, size_t bytes) = nullptr;
    void *context = nullptr;
};

RiffSource riff_memorySource(const unsigned char *data, size_t size);
// Reads with pread: the descriptor's position does not move.
RiffSource riff_fdSource(int fd, uint64_t size);

// All of the bytes at offset, within the source's size; false otherwise.
bool riff_readAt(const RiffSource &source, uint64_t offset, void *into, size_t bytes);

struct RiffChunk {
    unsigned char tag[4] = {0, 0, 0, 0};
    uint32_t declared = 0;  // the size its header gives
    uint64_t offset = 0;    // of its header
    uint64_t data = 0;      // of its data, offset + 8
    uint32_t size = 0;      // data bytes held: the declared size, cut where it must be
    uint64_t span = 0;      // bytes held from data on, its pad byte included when there
    uint64_t next = 0;      // where a sibling header would stand: data + declared, made even
    bool cut = false;       // the declared size ran past the parent or the file
    // "RIFF" and "LIST" (any case) whose data holds four bytes: the form or list type.
    bool hasType = false;
    unsigned char type[4] = {0, 0, 0, 0};
};

constexpr uint64_t RIFF_HEADER_BYTES = 8;
constexpr uint64_t RIFF_TYPE_BYTES = 4;

// The chunk whose header stands at pos, inside a parent whose data ends at end (pass the
// source's size for a top-level chunk; a larger end counts as the file's end). False when
// its 8-byte header does not fit before the end, or it cannot be read.
bool riff_readChunk(const RiffSource &source, uint64_t pos, uint64_t end, RiffChunk &chunk);

// The children of a list or form chunk lie in [riff_childrenBegin, riff_childrenEnd).
inline uint64_t riff_childrenBegin(const RiffChunk &list) { return list.data + RIFF_TYPE_BYTES; }
inline uint64_t riff_childrenEnd(const RiffChunk &list) { return list.data + list.size; }
