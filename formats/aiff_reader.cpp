#include "formats/aiff.h"

#include "common/logger.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>

const char *const aiff_messages[AIFF_STATUS_COUNT] = {
    "00-Opened aiff file for reading",
    "01-NULL pointer to aiffFILE-struct",
    "02-NULL pointer to filename",
    "03-Empty filename",
    "04-Cannot open file",
    "05-AIFF header missing",
    "06-AIFF header does not begin with magic word 'FORM'",
    "07-AIFF header 'total length'-number missing",
    "08-AIFF header 'type' missing",
    "09-AIFF 'FORM' chunk does not specify 'AIFF' as type",
    "10-Missing SSND chunk in AIFF file",
    "11-AIFF header 'chunksize'-number missing",
    "12-AIFF COMM chunk has bad size",
    "13-AIFF header 'channel'-number missing",
    "14-Too many or none channels",
    "15-AIFF header 'frames'-number missing",
    "16-AIFF header 'bits'-number missing",
    "17-AIFF header unsupported sample size",
    "18-AIFF header corrupt: filesize inconsistent with frames*bits*channels",
    "19-EOF while reading IEEE extended number",
    "20-AIFF header samplerate out of range",
    "21-SSND chunk 'offset'-number missing",
    "22-SSND chunk 'blocksize'-number missing",
    "23-AIFF header specifies nonzero blocksize?!",
    "24-unexpected EOF while skipping AIFF offset",
    "25-AIFF COMM chunk not read",
    "26-unexpected EOF in AIFF chunk",
};

namespace {

constexpr uint32_t kCommSize = 18;
constexpr uint16_t kMaxChannels = 64;
constexpr int32_t kMinRate = 1;
constexpr int32_t kMaxRate = 144000;
// FORM length of a file holding only an 18-byte "COMM" and an "SSND" with offset 0.
constexpr uint64_t kMinFormLength = 46;
constexpr uint64_t kFormType = 4; // "AIFF", the start of the FORM's data
constexpr int kExtendedBytes = 10;

bool read_exact(FILE *fp, unsigned char *out, size_t n) { return std::fread(out, 1, n, fp) == n; }

bool read_u16(FILE *fp, uint16_t *value)
{
    unsigned char b[2];
    if (!read_exact(fp, b, sizeof b))
        return false;
    *value = uint16_t((b[0] << 8) | b[1]);
    return true;
}

bool read_u32(FILE *fp, uint32_t *value)
{
    unsigned char b[4];
    if (!read_exact(fp, b, sizeof b))
        return false;
    *value = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    return true;
}

bool read_id(FILE *fp, char id[4]) { return read_exact(fp, reinterpret_cast<unsigned char *>(id), 4); }

// Reads and drops count bytes; false when the file ends first. Reading (not seeking)
// is what notices the end of the file.
bool skip_bytes(FILE *fp, uint64_t count)
{
    unsigned char scratch[4096];
    while (count > 0) {
        size_t part = count < sizeof scratch ? size_t(count) : sizeof scratch;
        if (std::fread(scratch, 1, part, fp) != part)
            return false;
        count -= part;
    }
    return true;
}

// Skip counts are signed in the file: a negative one skips nothing.
uint64_t signed_count(uint32_t raw) { return int32_t(raw) < 0 ? 0 : raw; }

// A size a writer leaves until it finishes (ffmpeg: 0; others all ones) or one too small
// for the fields its chunk must hold (an SSND's offset and block size), or a FORM's type
// alone: it states nothing, and the file's end bounds what is read instead.
bool placeholder(uint32_t size, uint64_t least) { return size == 0xFFFFFFFFu || size < least; }

// Bytes from the stream's position to the end of the file; 0 when they cannot be counted.
uint64_t bytes_left(FILE *fp)
{
    struct stat st;
    const off_t at = ftello(fp);
    if (fstat(fileno(fp), &st) != 0 || at < 0 || st.st_size <= at)
        return 0;
    return uint64_t(st.st_size - at);
}

// The frames to read, from the stream at the first sample: COMM's count, but no more
// than a stated "SSND" size holds (what follows is another chunk, not sound). A count of
// 0 beside sound is one a recorder left unwritten: then the "SSND" size, or where that
// is unwritten too (ffmpeg killed), every frame up to the file's end. Never more than the
// file holds.
void bound_frames(aiffFILE *file, uint32_t ssnd_size, uint64_t offset)
{
    const uint64_t frame_bytes = uint64_t(file->channels) * (file->bits / 8);
    const uint64_t left = bytes_left(file->fp) / frame_bytes;
    uint64_t frames = file->frames;
    if (!placeholder(ssnd_size, 8 + offset)) {
        const uint64_t held = (ssnd_size - 8 - offset) / frame_bytes;
        if (frames == 0 || frames > held)
            frames = held;
    } else if (frames == 0) {
        frames = left;
    }
    if (frames > left)
        frames = left;
    if (frames > 0xFFFFFFFFu)
        frames = 0xFFFFFFFFu;
    if (frames != file->frames)
        LOG_print(LVL_FLW, "**COMM declares %lu frames, SSND holds %lu", (unsigned long)file->frames,
                  (unsigned long)frames);
    file->frames = uint32_t(frames);
}

aiff_status read_comm(aiffFILE *file, uint32_t chunk_size, uint32_t form_length)
{
    if (chunk_size != kCommSize)
        return AIFF_BAD_COMM_SIZE;
    if (!read_u16(file->fp, &file->channels))
        return AIFF_NO_CHANNELS;
    if (file->channels == 0 || file->channels > kMaxChannels)
        return AIFF_BAD_CHANNELS;
    if (!read_u32(file->fp, &file->frames))
        return AIFF_NO_FRAMES;
    if (!read_u16(file->fp, &file->bits))
        return AIFF_NO_BITS;
    if (file->bits != 8 && file->bits != 16)
        return AIFF_BAD_BITS;
    // In 64 bits: a product that wraps in 32 bits must not pass as small.
    const uint64_t data = uint64_t(file->bits / 8) * file->frames * file->channels;
    if (!placeholder(form_length, kFormType + 1) && form_length < data + kMinFormLength)
        return AIFF_BAD_FORM_LENGTH;
    unsigned char rate[kExtendedBytes];
    if (!read_exact(file->fp, rate, sizeof rate))
        return AIFF_NO_RATE;
    const double value = aiff_extended_to_double(rate) + 0.5;
    // Convert only what fits, so an absurd rate never reaches an out-of-range cast.
    if (!std::isfinite(value) || value < kMinRate || value >= double(kMaxRate) + 1.0) {
        file->samplerate = (std::isfinite(value) && std::fabs(value) < 2147483647.0) ? int32_t(value) : 0;
        return AIFF_BAD_RATE;
    }
    file->samplerate = int32_t(value);
    return AIFF_OK;
}

aiff_status read_ssnd(aiffFILE *file, uint32_t size, bool comm_read)
{
    uint32_t offset = 0, block_size = 0;
    if (!read_u32(file->fp, &offset))
        return AIFF_NO_OFFSET;
    if (!read_u32(file->fp, &block_size))
        return AIFF_NO_BLOCKSIZE;
    if (block_size != 0)
        return AIFF_BAD_BLOCKSIZE;
    if (!skip_bytes(file->fp, signed_count(offset)))
        return AIFF_EOF_IN_OFFSET;
    if (!comm_read)
        return AIFF_NO_COMM;
    bound_frames(file, size, signed_count(offset));
    return AIFF_OK;
}

aiff_status read_header(aiffFILE *file)
{
    char id[4];
    if (!read_id(file->fp, id))
        return AIFF_NO_HEADER;
    if (std::memcmp(id, "FORM", 4) != 0)
        return AIFF_NOT_FORM;
    uint32_t form_length = 0;
    if (!read_u32(file->fp, &form_length))
        return AIFF_NO_FORM_LENGTH;
    if (!read_id(file->fp, id))
        return AIFF_NO_FORM_TYPE;
    if (std::memcmp(id, "AIFF", 4) != 0)
        return AIFF_NOT_AIFF;

    bool comm_read = false;
    for (;;) {
        uint32_t size = 0;
        if (!read_id(file->fp, id))
            return AIFF_NO_SSND;
        if (!read_u32(file->fp, &size))
            return AIFF_NO_CHUNK_SIZE;
        if (std::memcmp(id, "COMM", 4) == 0) {
            aiff_status status = read_comm(file, size, form_length);
            if (status != AIFF_OK)
                return status;
            comm_read = true;
        } else if (std::memcmp(id, "SSND", 4) == 0) {
            return read_ssnd(file, size, comm_read);
        } else {
            uint64_t count = signed_count(size);
            if (count > 0 && (count & 1))
                ++count; // pad byte
            if (!skip_bytes(file->fp, count))
                return AIFF_EOF_IN_CHUNK;
        }
    }
}

} // namespace

aiff_status aiff_read_open(aiffFILE *file)
{
    if (file == nullptr)
        return AIFF_NULL_RECORD;
    file->fp = nullptr;
    if (file->filename == nullptr)
        return AIFF_NULL_FILENAME;
    if (file->filename[0] == '\0')
        return AIFF_EMPTY_FILENAME;
    file->fp = std::fopen(file->filename, "rb");
    if (file->fp == nullptr)
        return AIFF_CANNOT_OPEN;
    aiff_status status = read_header(file);
    if (status != AIFF_OK) {
        std::fclose(file->fp);
        file->fp = nullptr;
    }
    return status;
}

int aiff_read_close(aiffFILE *file)
{
    if (file == nullptr || file->fp == nullptr)
        return 0;
    int result = std::fclose(file->fp);
    file->fp = nullptr;
    return result;
}

void aiff_print_info(const aiffFILE *file)
{
    if (file == nullptr)
        return;
    static const char kRule[] = "------------------------------------------";
    const int bytes = file->bits / 8;
    LOG_print(LVL_FLW, "%s", kRule);
    LOG_print(LVL_FLW, "filename: %s", file->filename ? file->filename : "");
    LOG_print(LVL_FLW, "channels: %d", file->channels);
    LOG_print(LVL_FLW, "frames: %ld", long(file->frames));
    LOG_print(LVL_FLW, "bits: %d", file->bits);
    LOG_print(LVL_FLW, "samplerate: %ld Hz", long(file->samplerate));
    LOG_print(LVL_FLW, "bytes per frame: %d", file->channels * bytes);
    LOG_print(LVL_FLW, "filesize: %ld bytes",
              long(uint64_t(bytes) * file->frames * file->channels + kMinFormLength));
    LOG_print(LVL_FLW, "duration: ");
    // A record left by a failed open may hold rate 0.
    const double d = file->samplerate > 0 ? double(file->frames) / file->samplerate : 0.0;
    if (d >= 3600.0)
        LOG_print(LVL_FLW, "%.2f hours", d / 3600.0);
    if (d >= 60.0)
        LOG_print(LVL_FLW, "%.2f minutes", d / 60.0);
    else
        LOG_print(LVL_FLW, "%.2f seconds", d);
    LOG_print(LVL_FLW, "%s", kRule);
}

void aiff_print_status(aiff_status status)
{
    const char *text = (status >= 0 && status < AIFF_STATUS_COUNT) ? aiff_messages[status] : "unknown status";
    LOG_print(LVL_ERR, "**aiff_read_open()=%d: %s", status, text);
}

double aiff_extended_to_double(const unsigned char bytes[10])
{
    const bool negative = (bytes[0] & 0x80) != 0;
    const int exponent = ((bytes[0] & 0x7F) << 8) | bytes[1];
    const uint32_t high = (uint32_t(bytes[2]) << 24) | (uint32_t(bytes[3]) << 16) |
                          (uint32_t(bytes[4]) << 8) | bytes[5];
    const uint32_t low = (uint32_t(bytes[6]) << 24) | (uint32_t(bytes[7]) << 16) |
                         (uint32_t(bytes[8]) << 8) | bytes[9];
    double value;
    if (exponent == 0 && high == 0 && low == 0)
        value = 0.0;
    else if (exponent == 0x7FFF)
        value = HUGE_VAL;
    else
        value = std::ldexp(double(high), exponent - 16383 - 31) +
                std::ldexp(double(low), exponent - 16383 - 63);
    return negative ? -value : value;
}
