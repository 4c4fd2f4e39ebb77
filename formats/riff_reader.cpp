/*
 * Implements the reader's little-endian and big-endian loads, two read backends and the one chunk
 * step. A RiffSource pairs a size with a read callback and a context: the memory source keeps the
 * data pointer as context, and the descriptor source packs the descriptor into the pointer itself.
 * riff_readAt checks every range before calling either callback, so the callbacks do no bounds
 * checks of their own. riff_readChunk reads the header and any list type through riff_readAt, then
 * works out the held size, span and next offset from the declared size and the nearer of the
 * parent's end and the file's end.
 */
#include "formats/riff_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <unistd.h>

uint16_t riff_get16(const unsigned char *at) { return (uint16_t)(at[0] | (at[1] << 8)); }

uint32_t riff_get32(const unsigned char *at)
{
    // The low half comes from bytes 0-1 and the high half from bytes 2-3, so bytes 10 00 00 00
    // give 16.
    return (uint32_t)riff_get16(at) | ((uint32_t)riff_get16(at + 2) << 16);
}

uint16_t riff_get16BE(const unsigned char *at) { return (uint16_t)((at[0] << 8) | at[1]); }

uint32_t riff_get32BE(const unsigned char *at)
{
    return ((uint32_t)riff_get16BE(at) << 16) | (uint32_t)riff_get16BE(at + 2);
}

// The first four bytes form the high word.
uint64_t riff_get64BE(const unsigned char *at) { return ((uint64_t)riff_get32BE(at) << 32) | riff_get32BE(at + 4); }

bool riff_isTag(const unsigned char *at, const char *tag) { return std::memcmp(at, tag, 4) == 0; }

bool riff_isTagNoCase(const unsigned char *at, const char *tag)
{
    return strncasecmp(reinterpret_cast<const char *>(at), tag, 4) == 0;
}

namespace {

bool readMemory(void *context, uint64_t offset, void *into, size_t bytes)
{
    // The context is dereferenced without checks; riff_readAt has already kept offset + bytes
    // within size.
    std::memcpy(into, static_cast<const unsigned char *>(context) + offset, bytes);
    return true;
}

bool readFd(void *context, uint64_t offset, void *into, size_t bytes)
{
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(context));
    auto *p = static_cast<unsigned char *>(into);
    while (bytes > 0) {
        // pread may return fewer bytes than asked, so the loop advances by what came back.
        const ssize_t n = ::pread(fd, p, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 means the file ended early; failing here keeps the loop from spinning.
        if (n <= 0)
            return false;
        p += n;
        offset += static_cast<uint64_t>(n);
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

RiffSource riff_memorySource(const unsigned char *data, size_t size)
{
    RiffSource s;
    // A null pointer gets size 0, so riff_readAt rejects any nonzero read before readMemory could
    // dereference it.
    s.size = data ? size : 0;
    s.read = readMemory;
    s.context = const_cast<unsigned char *>(data);
    return s;
}

RiffSource riff_fdSource(int fd, uint64_t size)
{
    RiffSource s;
    s.size = size;
    s.read = readFd;
    s.context = reinterpret_cast<void *>(static_cast<intptr_t>(fd));
    return s;
}

bool riff_readAt(const RiffSource &source, uint64_t offset, void *into, size_t bytes)
{
    // Testing offset first keeps size - offset from wrapping, and comparing against that
    // difference avoids overflow in offset + bytes. With size 100, offset 96 and bytes 8, 8 > 4
    // fails.
    if (offset > source.size || bytes > source.size - offset)
        return false;
    // A zero-byte read succeeds without a callback, even at offset == size.
    return bytes == 0 || source.read(source.context, offset, into, bytes);
}

bool riff_readChunk(const RiffSource &source, uint64_t pos, uint64_t end, RiffChunk &chunk)
{
    end = std::min(end, source.size);
    // The pos > end test must come first so that end - pos cannot wrap.
    if (pos > end || end - pos < RIFF_HEADER_BYTES)
        return false;
    unsigned char header[RIFF_HEADER_BYTES];
    if (!riff_readAt(source, pos, header, sizeof header))
        return false;
    chunk = RiffChunk{};
    std::memcpy(chunk.tag, header, 4);
    chunk.declared = riff_get32(header + 4);
    chunk.offset = pos;
    chunk.data = pos + RIFF_HEADER_BYTES;
    const uint64_t room = end - chunk.data;
    chunk.cut = chunk.declared > room;
    // The narrowing cast is exact because it happens only when room < declared, which is at most
    // UINT32_MAX. With end 20, pos 0 and declared 100, room is 12, so the chunk is cut to 12.
    chunk.size = chunk.cut ? static_cast<uint32_t>(room) : chunk.declared;
    // The sum is done in 64 bits, so declared 0xFFFFFFFF plus its pad byte does not wrap.
    const uint64_t padded = static_cast<uint64_t>(chunk.declared) + (chunk.declared & 1);
    chunk.span = std::min(padded, room);
    // next follows the declared size rather than the cut one, so it can pass end; the following
    // riff_readChunk then fails its pos > end test and the walk stops.
    chunk.next = chunk.data + padded;
    if ((riff_isTagNoCase(chunk.tag, "RIFF") || riff_isTagNoCase(chunk.tag, "LIST")) &&
        chunk.size >= RIFF_TYPE_BYTES) {
        if (!riff_readAt(source, chunk.data, chunk.type, RIFF_TYPE_BYTES))
            return false;
        chunk.hasType = true;
    }
    return true;
}
