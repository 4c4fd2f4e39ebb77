/*
 * Builds chunk bytes in stack buffers with the little-endian stores and hands them to
 * writeVectors. writeVectors loops writev over an iovec array until every byte is out, so one
 * header, data and pad are sent without copying. riff_patch32 uses pwrite instead, so rewriting a
 * size leaves the sequential position untouched for the writes that follow.
 */
#include "formats/riff_writer.h"

#include <cerrno>
#include <cstring>
#include <sys/uio.h>
#include <unistd.h>

void riff_put16(unsigned char *at, uint32_t value)
{
    at[0] = (unsigned char)(value & 0xFF);
    at[1] = (unsigned char)((value >> 8) & 0xFF);
}

void riff_put32(unsigned char *at, uint32_t value)
{
    riff_put16(at, value & 0xFFFF);
    // The low 16 bits are stored first, then the high 16 bits.
    riff_put16(at + 2, value >> 16);
}

void riff_putTag(unsigned char *at, const char *tag) { std::memcpy(at, tag, 4); }

namespace {

// writev until every vector is out; a regular file may still take less than asked.
bool writeVectors(int fd, struct iovec *iov, int count)
{
    for (;;) {
        // Dropping empty vectors means a zero return from writev always signals no progress, not
        // an empty request.
        while (count > 0 && iov->iov_len == 0)
            ++iov, --count;
        if (count == 0)
            return true;
        ssize_t done = ::writev(fd, iov, count);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (done == 0) {
            // Setting EIO gives the caller an errno and ends what would otherwise be an endless
            // retry.
            errno = EIO;
            return false;
        }
        size_t left = (size_t)done;
        // Vectors written in full are skipped; the rest of the count lands in the next vector.
        // With lengths 8, 5 and 1 and a return of 10, the second vector resumes 2 bytes in with 3
        // left.
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = (char *)iov->iov_base + left;
            iov->iov_len -= left;
        }
    }
}

} // namespace

bool riff_writeAll(int fd, const void *data, size_t length)
{
    struct iovec iov = {const_cast<void *>(data), length};
    return writeVectors(fd, &iov, 1);
}

bool riff_writeChunkHeader(int fd, const char *tag, uint32_t size)
{
    unsigned char header[RIFF_CHUNK_HEADER_SIZE];
    riff_putTag(header, tag);
    riff_put32(header + 4, size);
    return riff_writeAll(fd, header, sizeof header);
}

bool riff_writeChunk(int fd, const char *tag, const void *data, uint32_t length)
{
    unsigned char header[RIFF_CHUNK_HEADER_SIZE];
    riff_putTag(header, tag);
    riff_put32(header + 4, length);
    static const unsigned char pad = 0;
    struct iovec iov[3] = {{header, sizeof header},
                           {const_cast<void *>(data), length},
                           {const_cast<unsigned char *>(&pad), (size_t)(length & 1)}};
    // The pad vector is sent only for an odd length; its own length is 0 otherwise.
    return writeVectors(fd, iov, (length & 1) ? 3 : 2);
}

bool riff_padEven(int fd, uint64_t length)
{
    static const unsigned char pad = 0;
    return (length & 1) == 0 || riff_writeAll(fd, &pad, 1);
}

bool riff_patch32(int fd, off_t offset, uint32_t value)
{
    unsigned char bytes[4];
    riff_put32(bytes, value);
    size_t done = 0;
    while (done < sizeof bytes) {
        // Each retry resumes at offset + done, so a short pwrite never rewrites bytes.
        ssize_t n = ::pwrite(fd, bytes + done, sizeof bytes - done, offset + (off_t)done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}
