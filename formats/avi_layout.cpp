// Closing an output AVI file: the "idx1" index after the last chunk, then the
// 2048-byte header at offset 0 with the main header, the stream lists, a JUNK
// filler and the head of the "movi" list.
#include "formats/avi.h"

#include "formats/riff_writer.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kMainHeaderSize = 56;
constexpr uint32_t kStreamHeaderSize = 64; // 8 zero bytes follow the frame rectangle
constexpr uint32_t kBitmapInfoSize = 40;
constexpr uint32_t kWaveFormatSize = 16;
constexpr uint32_t kVideoListSize = 124;
constexpr uint32_t kAudioListSize = 100;
constexpr uint32_t kMaxBytesPerSecond = 10000000;
constexpr uint32_t kVideoRate = 1000000; // the scale is then microseconds per frame
constexpr uint32_t kQualityDefault = 0xFFFFFFFF;
constexpr uint16_t kPlanes = 1;
constexpr uint16_t kBitsPerPixel = 24;

constexpr uint32_t kFlagHasIndex = 0x10;
constexpr uint32_t kFlagMustUseIndex = 0x20;
constexpr uint32_t kFlagTrustChunkType = 0x10000;

constexpr int kVideoListEnd = 220;
constexpr int kAudioListEnd = 328;
constexpr int kMoviListHead = AVF_HEADER_SIZE - 12; // "LIST", size, "movi"

// Appends little-endian fields to the header buffer in file order.
class HeaderCursor {
public:
    explicit HeaderCursor(unsigned char *buffer) : base_(buffer), at_(buffer) {}
    void tag(const char *t) { riff_putTag(at_, t), at_ += 4; }
    void u32(uint32_t v) { riff_put32(at_, v), at_ += 4; }
    void u16(uint32_t v) { riff_put16(at_, v), at_ += 2; }
    void zeros(int n) { std::memset(at_, 0, (size_t)n), at_ += n; }
    int offset() const { return (int)(at_ - base_); }

private:
    unsigned char *base_;
    unsigned char *at_;
};

bool hasAudioList(const AVF_FILE *file) { return file->audioChannels != 0 && file->audioBytes != 0; }

void putMainHeader(HeaderCursor &c, const AVF_FILE *file, uint32_t riffSize, uint32_t flags, uint32_t us)
{
    bool audio = hasAudioList(file);
    int listEnd = audio ? kAudioListEnd : kVideoListEnd;
    c.tag("RIFF");
    c.u32(riffSize);
    c.tag("AVI ");
    c.tag("LIST");
    c.u32((uint32_t)(listEnd - 20));
    c.tag("hdrl");
    c.tag("avih");
    c.u32(kMainHeaderSize);
    c.u32(us);
    c.u32(kMaxBytesPerSecond);
    c.u32(0); // padding granularity
    c.u32(flags);
    c.u32((uint32_t)file->videoFrames);
    c.u32(0); // initial frames
    c.u32(audio ? 2 : 1);
    c.u32(0); // suggested buffer size
    c.u32((uint32_t)file->width);
    c.u32((uint32_t)file->height);
    c.zeros(16);
}

void putVideoList(HeaderCursor &c, const AVF_FILE *file, uint32_t us)
{
    c.tag("LIST");
    c.u32(kVideoListSize);
    c.tag("strl");
    c.tag("strh");
    c.u32(kStreamHeaderSize);
    c.tag("vids");
    c.tag(file->compressor);
    c.u32(0); // flags
    c.u32(0); // priority and language
    c.u32(0); // initial frames
    c.u32(us);
    c.u32(kVideoRate);
    c.u32(0); // start
    c.u32((uint32_t)file->videoFrames);
    c.u32(0); // suggested buffer size
    c.u32(kQualityDefault);
    c.u32(0); // sample size
    c.zeros(16);
    c.tag("strf");
    c.u32(kBitmapInfoSize);
    c.u32(kBitmapInfoSize);
    c.u32((uint32_t)file->width);
    c.u32((uint32_t)file->height);
    c.u16(kPlanes);
    c.u16(kBitsPerPixel);
    c.tag(file->compressor);
    c.u32((uint32_t)((int64_t)file->width * file->height));
    c.zeros(16);
}

void putAudioList(HeaderCursor &c, const AVF_FILE *file)
{
    int64_t sample = AVF_sampleSize(file->audioBits, file->audioChannels);
    uint32_t bytesPerSecond = (uint32_t)(sample * file->audioRate);
    c.tag("LIST");
    c.u32(kAudioListSize);
    c.tag("strl");
    c.tag("strh");
    c.u32(kStreamHeaderSize);
    c.tag("auds");
    c.zeros(4); // no handler code
    c.u32(0);   // flags
    c.u32(0);   // priority and language
    c.u32(0);   // initial frames
    c.u32((uint32_t)sample);
    c.u32(bytesPerSecond);
    c.u32(0); // start
    c.u32((uint32_t)(file->audioBytes / sample));
    c.u32(0); // suggested buffer size
    c.u32(kQualityDefault);
    c.u32((uint32_t)sample);
    c.zeros(16);
    c.tag("strf");
    c.u32(kWaveFormatSize);
    c.u16((uint32_t)file->audioFormat);
    c.u16((uint32_t)file->audioChannels);
    c.u32((uint32_t)file->audioRate);
    c.u32(bytesPerSecond);
    c.u16((uint32_t)sample);
    c.u16((uint32_t)file->audioBits);
}

void putHeaderEnd(HeaderCursor &c, int end)
{
    int junk = kMoviListHead - 8 - c.offset();
    c.tag("JUNK");
    c.u32((uint32_t)junk);
    c.zeros(junk);
    c.tag("LIST");
    c.u32((uint32_t)(end - (AVF_HEADER_SIZE - 4)));
    c.tag("movi");
}

} // namespace

uint32_t AVF_microsecondsPerFrame(double fps)
{
    // Tested this way round so that NaN and rates below the bound give 0; above it
    // the quotient is at most 1e9 and fits.
    if (!(fps >= 0.001))
        return 0;
    return (uint32_t)(1000000.0 / fps + 0.5);
}

int AVF_finishOutput(AVF_FILE *file)
{
    const int end = file->filePos; // E: end of the chunks
    int result = 0;
    bool indexWritten = false;

    uint64_t indexBytes = 16 * (uint64_t)file->indexCount;
    if (::lseek(file->fd, end, SEEK_SET) == end && indexBytes <= UINT32_MAX &&
        riff_writeChunkHeader(file->fd, "idx1", (uint32_t)indexBytes) &&
        riff_writeAll(file->fd, file->index, (size_t)indexBytes)) {
        indexWritten = true;
    } else {
        int saved = errno;
        ::lseek(file->fd, end, SEEK_SET);
        errno = saved;
        AVF_error = AVF_ERR_WRITE_INDEX;
        result = -1;
    }
    uint64_t written = indexWritten ? end + 8 + indexBytes : (uint64_t)end;

    uint32_t us = AVF_microsecondsPerFrame(file->fps);
    uint32_t flags = kFlagTrustChunkType;
    if (indexWritten)
        flags |= kFlagHasIndex | (file->indexRequired ? kFlagMustUseIndex : 0);

    unsigned char header[AVF_HEADER_SIZE];
    HeaderCursor c(header);
    putMainHeader(c, file, (uint32_t)(written - 8), flags, us);
    putVideoList(c, file, us);
    if (hasAudioList(file))
        putAudioList(c, file);
    putHeaderEnd(c, end);

    if (::lseek(file->fd, 0, SEEK_SET) != 0 || !riff_writeAll(file->fd, header, sizeof header)) {
        AVF_error = AVF_ERR_CLOSE;
        return -1;
    }

    // A longer file written over in place would keep its old tail after the index.
    struct stat st;
    if (::fstat(file->fd, &st) == 0 && S_ISREG(st.st_mode) && (uint64_t)st.st_size > written &&
        ::ftruncate(file->fd, (off_t)written) != 0) {
        AVF_error = AVF_ERR_CLOSE;
        return -1;
    }
    return result;
}
