// Writing RIFF files (AVI, WAV) over a plain file descriptor: chunk headers, chunks
// with their pad byte, sizes patched in afterwards, little-endian stores into buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

constexpr size_t RIFF_CHUNK_HEADER_SIZE = 8; // tag and 32-bit size

// Little-endian stores; the tag copies exactly four characters.
void riff_put16(unsigned char *at, uint32_t value); // low 16 bits
void riff_put32(unsigned char *at, uint32_t value);
void riff_putTag(unsigned char *at, const char *tag);

// Data length rounded up to even, as a chunk occupies it in the file.
inline uint64_t riff_paddedSize(uint64_t length) { return length + (length & 1); }

// Each returns true when every byte was written; short writes are retried, so false
// means the system refused (errno tells why). The file position moves on by what was written.
bool riff_writeAll(int fd, const void *data, size_t length);
bool riff_writeChunkHeader(int fd, const char *tag, uint32_t size);
// Header, data and a zero pad byte when the length is odd, straight from the caller's buffer.
bool riff_writeChunk(int fd, const char *tag, const void *data, uint32_t length);
// A zero byte when length is odd, so the next chunk starts on an even offset.
bool riff_padEven(int fd, uint64_t length);
// Overwrites the 32-bit value at offset without moving the file position.
bool riff_patch32(int fd, off_t offset, uint32_t value);
