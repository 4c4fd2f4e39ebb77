// Reader for uncompressed AIFF files: checks the header, takes the sample format from
// "COMM" and leaves the stream at the first sample of "SSND". Sizes a recorder left
// unwritten (0, all ones) are read as reaching the file's end.
#pragma once

#include <cstdint>
#include <cstdio>

struct aiffFILE {
    const char *filename; // set by the caller
    FILE *fp;             // after a successful open: positioned at the first sample
    uint32_t frames;      // after a successful open: COMM's count, bounded by "SSND" and the file
    uint16_t channels;    // 1 to 64
    uint16_t bits;        // 8 or 16
    int32_t samplerate;   // 1 to 144000
};

typedef int16_t aiff_status;

// Every outcome of aiff_read_open; aiff_messages holds one text per status, in this order.
enum {
    AIFF_OK = 0,
    AIFF_NULL_RECORD = 1,
    AIFF_NULL_FILENAME = 2,
    AIFF_EMPTY_FILENAME = 3,
    AIFF_CANNOT_OPEN = 4,
    AIFF_NO_HEADER = 5,
    AIFF_NOT_FORM = 6,
    AIFF_NO_FORM_LENGTH = 7,
    AIFF_NO_FORM_TYPE = 8,
    AIFF_NOT_AIFF = 9,
    AIFF_NO_SSND = 10,
    AIFF_NO_CHUNK_SIZE = 11,
    AIFF_BAD_COMM_SIZE = 12,
    AIFF_NO_CHANNELS = 13,
    AIFF_BAD_CHANNELS = 14,
    AIFF_NO_FRAMES = 15,
    AIFF_NO_BITS = 16,
    AIFF_BAD_BITS = 17,
    AIFF_BAD_FORM_LENGTH = 18,
    AIFF_NO_RATE = 19,
    AIFF_BAD_RATE = 20,
    AIFF_NO_OFFSET = 21,
    AIFF_NO_BLOCKSIZE = 22,
    AIFF_BAD_BLOCKSIZE = 23,
    AIFF_EOF_IN_OFFSET = 24,
    AIFF_NO_COMM = 25,
    AIFF_EOF_IN_CHUNK = 26,
    AIFF_STATUS_COUNT = 27
};

extern const char *const aiff_messages[AIFF_STATUS_COUNT];

// On AIFF_OK the stream is open at the first sample; on any other status it is closed
// (or never opened) and fp is null. The fields keep whatever was read before a failure.
aiff_status aiff_read_open(aiffFILE *file);

// Closes the stream if there is one and clears fp; the close's result, or 0.
int aiff_read_close(aiffFILE *file);

// Logs the header fields (flow level).
void aiff_print_info(const aiffFILE *file);

// Logs "**aiff_read_open()=<status>: <text>" at error level.
void aiff_print_status(aiff_status status);

// Big-endian IEEE 754 80-bit extended number to double; exponent 0x7FFF is +infinity.
double aiff_extended_to_double(const unsigned char bytes[10]);
