// Reading half of the AVI file library. Every size in the file is untrusted: nothing
// is allocated or read beyond what the file itself holds.
#include "formats/avi.h"

#include "formats/riff_reader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The first n bytes of a tag, ignoring ASCII case: chunk tags are matched on parts too.
bool sameTag(const void *a, const char *b, size_t n) { return strncasecmp((const char *)a, b, n) == 0; }

// Video chunks match on the stream digits and the 'd' only, audio chunks on all four.
bool isVideoTag(const AVF_FILE *f, const void *tag) { return sameTag(tag, f->videoTag, 3); }
bool isAudioTag(const AVF_FILE *f, const void *tag)
{
    return riff_isTagNoCase((const unsigned char *)tag, f->audioTag);
}

// Offsets are ints: whatever lies beyond 2 GB counts as past the end.
int64_t fileSizeOf(int fd)
{
    struct stat st;
    int64_t size = ::fstat(fd, &st) == 0 ? (int64_t)st.st_size : 0;
    return size > INT32_MAX ? INT32_MAX : size;
}

RiffSource sourceOf(const AVF_FILE *file) { return riff_fdSource(file->fd, (uint64_t)fileSizeOf(file->fd)); }

// Reads at offset and leaves the descriptor behind what was read, as a seek and read would.
bool readAt(const RiffSource &source, int fd, int64_t offset, void *buffer, size_t length)
{
    return riff_readAt(source, (uint64_t)offset, buffer, length) &&
           ::lseek(fd, (off_t)(offset + (int64_t)length), SEEK_SET) >= 0;
}

AVF_FILE *failOpen(AVF_FILE *file, int code, void *extra = nullptr)
{
    int saved = errno;
    std::free(extra);
    if (file->fd >= 0)
        ::close(file->fd);
    std::free(file->index);
    std::free(file->videoIndex);
    std::free(file->audioIndex);
    std::free(file);
    errno = saved;
    AVF_error = code;
    return nullptr;
}

int fail(int code)
{
    AVF_error = code;
    return -1;
}

// Replaces *buffer with length fresh bytes read from the file at position; the length
// is what the file holds there, so a huge declared size allocates nothing.
int readBlock(const RiffSource &source, uint64_t position, uint64_t length, void **buffer)
{
    void *block = std::malloc(length > 0 ? (size_t)length : 1);
    if (!block)
        return AVF_ERR_NO_MEMORY;
    if (!riff_readAt(source, position, block, (size_t)length)) {
        std::free(block);
        return AVF_ERR_READ;
    }
    std::free(*buffer);
    *buffer = block;
    return AVF_ERR_NONE;
}

struct TopLevel {
    unsigned char *headerList = nullptr;
    int64_t headerListSize = -1; // -1: none found
    bool haveIdx1 = false;
};

// Walks the top-level chunks: header list, "movi" list and "idx1". A chunk that runs
// past the end of the file is taken as far as the file holds it.
int scanTopLevel(AVF_FILE *file, const RiffSource &source, TopLevel &top)
{
    RiffChunk c;
    for (uint64_t pos = 12; riff_readChunk(source, pos, source.size, c); pos = c.next) {
        if (riff_isTagNoCase(c.tag, "LIST")) {
            if (!c.hasType) {
                if (c.cut)
                    return AVF_ERR_READ; // the file ends inside the list type
                continue;
            }
            const uint64_t begin = riff_childrenBegin(c), length = riff_childrenEnd(c) - begin;
            if (riff_isTagNoCase(c.type, "hdrl")) {
                void *list = top.headerList;
                int code = readBlock(source, begin, length, &list);
                if (code)
                    return code;
                top.headerList = (unsigned char *)list;
                top.headerListSize = (int64_t)length;
            } else if (riff_isTagNoCase(c.type, "movi")) {
                file->moviStart = (int)begin;
            }
        } else if (riff_isTagNoCase(c.tag, "idx1")) {
            // Only whole entries are kept; a ragged tail is skipped with the chunk.
            const uint64_t entries = c.size / 16;
            void *index = file->index;
            int code = readBlock(source, c.data, entries * 16, &index);
            if (code)
                return code;
            file->index = (AVF_IndexEntry *)index;
            file->indexCount = file->indexCapacity = (int)entries;
            top.haveIdx1 = true;
        }
    }
    return AVF_ERR_NONE;
}

enum class StreamFormat { None, Video, Audio };

// Walks the header list for the first video and the first audio stream. A chunk that
// runs past the end of the list is cut there (and the walk ends with it); a stream
// header or format too short for the fields it must give is passed over.
void walkHeaderList(AVF_FILE *file, const unsigned char *list, int64_t size, bool &videoFound,
                    bool &videoFormat)
{
    constexpr int64_t kStreamHeaderNeeded = 36; // through the length at 32
    constexpr int64_t kBitmapNeeded = 12;       // through the height at 8
    constexpr int64_t kWaveNeeded = 16;         // through the bits at 14
    constexpr int kMaxStreams = 100;            // chunk tags have two digits

    bool audioFound = false;
    StreamFormat next = StreamFormat::None;
    int streams = 0;
    uint32_t audioLength = 0;
    const RiffSource source = riff_memorySource(list, (size_t)size);
    RiffChunk c;
    for (uint64_t p = 0; riff_readChunk(source, p, source.size, c); p = c.next) {
        if (riff_isTagNoCase(c.tag, "LIST")) {
            c.next = c.offset + 12; // stepped into
            continue;
        }
        const unsigned char *chunk = list + c.offset;
        const uint32_t length = c.size;
        const unsigned char *data = list + c.data;
        StreamFormat belongs = next;
        next = StreamFormat::None;
        if (riff_isTagNoCase(chunk, "strh")) {
            int number = streams++;
            if (length >= kStreamHeaderNeeded && number < kMaxStreams) {
                if (riff_isTagNoCase(data, "vids") && !videoFound) {
                    videoFound = true;
                    std::memcpy(file->compressor, data + 4, 4);
                    file->compressor[4] = 0;
                    uint32_t scale = riff_get32(data + 20), rate = riff_get32(data + 24);
                    if (scale != 0)
                        file->fps = (double)rate / scale;
                    uint32_t frames = riff_get32(data + 32);
                    file->videoFrames = frames > INT32_MAX ? 0 : (int)frames;
                    file->videoStream = number;
                    next = StreamFormat::Video;
                } else if (riff_isTagNoCase(data, "auds") && !audioFound) {
                    audioFound = true;
                    file->audioStream = number;
                    audioLength = riff_get32(data + 32);
                    next = StreamFormat::Audio;
                }
            }
        } else if (riff_isTagNoCase(chunk, "strf")) {
            if (belongs == StreamFormat::Video && length >= kBitmapNeeded) {
                file->width = (int32_t)riff_get32(data + 4);
                file->height = (int32_t)riff_get32(data + 8);
                videoFormat = true;
            } else if (belongs == StreamFormat::Audio && length >= kWaveNeeded) {
                file->audioFormat = (int)riff_get16(data);
                file->audioChannels = (int)riff_get16(data + 2);
                file->audioRate = (int32_t)riff_get32(data + 4);
                file->audioBits = (int)riff_get16(data + 14);
                int64_t bytes = (int64_t)audioLength * AVF_sampleSize(file->audioBits, file->audioChannels);
                file->audioBytes = bytes > INT32_MAX ? INT32_MAX : (int)bytes;
            }
        }
    }
}

void makeTag(char *tag, int stream, const char *kind)
{
    tag[0] = (char)('0' + stream / 10 % 10);
    tag[1] = (char)('0' + stream % 10);
    tag[2] = kind[0];
    tag[3] = kind[1];
}

// How the "idx1" offsets count: from the file start, from the "movi" type, or unusable.
enum class IndexBase { FileStart, Movi, Rebuild };

int findIndexBase(AVF_FILE *file, IndexBase &base)
{
    const AVF_IndexEntry *first = nullptr;
    for (int i = 0; i < file->indexCount && !first; ++i)
        if (isVideoTag(file, file->index[i].tag))
            first = &file->index[i];
    if (!first)
        return AVF_ERR_NO_VIDEO;
    const int64_t candidates[2] = {(int64_t)first->offset, (int64_t)first->offset + file->moviStart - 4};
    const IndexBase bases[2] = {IndexBase::FileStart, IndexBase::Movi};
    const RiffSource source = sourceOf(file);
    for (int k = 0; k < 2; ++k) {
        unsigned char raw[8];
        if (!readAt(source, file->fd, candidates[k], raw, sizeof raw))
            return AVF_ERR_READ;
        if (std::memcmp(raw, first->tag, 4) == 0 && riff_get32(raw + 4) == first->length) {
            base = bases[k];
            return AVF_ERR_NONE;
        }
    }
    base = IndexBase::Rebuild;
    return AVF_ERR_NONE;
}

bool isDataTag(const unsigned char *tag)
{
    return sameTag(tag + 2, "db", 2) || sameTag(tag + 2, "dc", 2) || sameTag(tag + 2, "wb", 2);
}

// Scans from the "movi" list to the end of the file, into nested lists too. A chunk cut
// short by the file's end keeps what the file holds of it, when that is anything.
void rebuildIndex(AVF_FILE *file, const RiffSource &source)
{
    file->indexCount = 0;
    RiffChunk c;
    for (uint64_t pos = (uint64_t)file->moviStart; riff_readChunk(source, pos, source.size, c); pos = c.next) {
        if (riff_isTagNoCase(c.tag, "LIST")) {
            c.next = c.offset + 12;
            continue;
        }
        if (!isDataTag(c.tag) || (c.cut && c.size == 0))
            continue;
        bool room = file->indexCount < file->indexCapacity;
        if (!room && (int64_t)file->indexCapacity + AVF_INDEX_GROWTH <= INT32_MAX) {
            size_t capacity = (size_t)file->indexCapacity + AVF_INDEX_GROWTH;
            void *grown = std::realloc(file->index, capacity * sizeof(AVF_IndexEntry));
            if (grown) {
                file->index = (AVF_IndexEntry *)grown;
                file->indexCapacity = (int)capacity;
                room = true;
            }
        }
        if (room) {
            AVF_IndexEntry &e = file->index[file->indexCount++];
            std::memcpy(e.tag, c.tag, 4);
            e.flags = 0;
            e.offset = (uint32_t)c.offset;
            e.length = c.size;
        } else {
            AVF_error = AVF_ERR_NO_MEMORY;
        }
    }
}

// Data offset of an entry, or -1 when its data does not lie wholly inside the file.
int64_t dataOffset(const AVF_FILE *file, const AVF_IndexEntry &e, IndexBase base, int64_t fileSize)
{
    int64_t offset = (int64_t)e.offset + (base == IndexBase::Movi ? file->moviStart + 4 : 8);
    return offset + (int64_t)e.length <= fileSize ? offset : -1;
}

// Per-stream tables from the index; entries whose data lies outside the file are
// left out, and audio stops where its running total would no longer fit an int.
int buildStreamIndexes(AVF_FILE *file, IndexBase base, int64_t fileSize)
{
    int frames = 0, chunks = 0;
    for (int i = 0; i < file->indexCount; ++i) {
        const AVF_IndexEntry &e = file->index[i];
        if (dataOffset(file, e, base, fileSize) < 0)
            continue;
        if (isVideoTag(file, e.tag))
            ++frames;
        else if (isAudioTag(file, e.tag))
            ++chunks;
    }
    if (frames == 0)
        return AVF_ERR_NO_VIDEO;
    file->videoIndex = (AVF_VideoIndexEntry *)std::malloc((size_t)frames * sizeof(AVF_VideoIndexEntry));
    if (chunks)
        file->audioIndex = (AVF_AudioIndexEntry *)std::malloc((size_t)chunks * sizeof(AVF_AudioIndexEntry));
    if (!file->videoIndex || (chunks && !file->audioIndex))
        return AVF_ERR_NO_MEMORY;

    int v = 0, a = 0;
    int64_t total = 0;
    for (int i = 0; i < file->indexCount; ++i) {
        const AVF_IndexEntry &e = file->index[i];
        int64_t offset = dataOffset(file, e, base, fileSize);
        if (offset < 0)
            continue;
        if (isVideoTag(file, e.tag)) {
            file->videoIndex[v++] = {(int)offset, (int)e.length};
        } else if (isAudioTag(file, e.tag) && total + e.length <= INT32_MAX) {
            file->audioIndex[a++] = {(int)offset, (int)e.length, (int)total};
            total += e.length;
        }
    }
    file->videoFrames = v;
    file->audioChunks = a;
    file->audioBytes = (int)total;
    if (a == 0) {
        std::free(file->audioIndex);
        file->audioIndex = nullptr;
    }
    return AVF_ERR_NONE;
}

bool readMode(const AVF_FILE *file) { return file->mode == AVF_MODE_READ; }

} // namespace

AVF_FILE *AVF_openInput(const char *name, int buildIndex)
{
    AVF_FILE *file = (AVF_FILE *)std::calloc(1, sizeof(AVF_FILE));
    if (!file) {
        AVF_error = AVF_ERR_NO_MEMORY;
        return nullptr;
    }
    file->mode = AVF_MODE_READ;
    file->fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (file->fd < 0)
        return failOpen(file, AVF_ERR_OPEN);

    const RiffSource source = sourceOf(file);
    const int64_t fileSize = (int64_t)source.size;

    unsigned char riff[12];
    if (!riff_readAt(source, 0, riff, sizeof riff))
        return failOpen(file, AVF_ERR_READ);
    if (!riff_isTagNoCase(riff, "RIFF") || !riff_isTagNoCase(riff + 8, "AVI "))
        return failOpen(file, AVF_ERR_NOT_AVI);

    TopLevel top;
    int code = scanTopLevel(file, source, top);
    if (code)
        return failOpen(file, code, top.headerList);
    if (top.headerListSize < 0)
        return failOpen(file, AVF_ERR_NO_HEADER_LIST, top.headerList);
    if (file->moviStart == 0)
        return failOpen(file, AVF_ERR_NO_MOVI_LIST, top.headerList);

    bool videoFound = false, videoFormat = false;
    walkHeaderList(file, top.headerList, top.headerListSize, videoFound, videoFormat);
    std::free(top.headerList);
    if (!videoFound || !videoFormat || file->videoFrames == 0)
        return failOpen(file, AVF_ERR_NO_VIDEO);

    if (file->audioChannels == 0)
        file->audioStream = 99;
    makeTag(file->videoTag, file->videoStream, "db");
    makeTag(file->audioTag, file->audioStream, "wb");

    if (::lseek(file->fd, file->moviStart, SEEK_SET) < 0)
        return failOpen(file, AVF_ERR_READ);
    if (!buildIndex)
        return file;

    IndexBase base = IndexBase::Rebuild;
    if (top.haveIdx1 && (code = findIndexBase(file, base)) != AVF_ERR_NONE)
        return failOpen(file, code);
    if (base == IndexBase::Rebuild) {
        rebuildIndex(file, source);
        base = IndexBase::FileStart;
    }
    if ((code = buildStreamIndexes(file, base, fileSize)) != AVF_ERR_NONE)
        return failOpen(file, code);

    if (::lseek(file->fd, file->moviStart, SEEK_SET) < 0)
        return failOpen(file, AVF_ERR_READ);
    file->videoPos = 0;
    return file;
}

int AVF_readChunk(AVF_FILE *file, void *videoBuffer, int videoSize, void *audioBuffer, int audioSize,
                  int *length)
{
    if (!readMode(file))
        return 0;
    if (!videoBuffer || videoSize < 0)
        videoSize = 0;
    if (!audioBuffer || audioSize < 0)
        audioSize = 0;
    // The walk follows the descriptor's position and leaves it behind what it took.
    const RiffSource source = sourceOf(file);
    const off_t at = ::lseek(file->fd, 0, SEEK_CUR);
    if (at < 0)
        return 0;
    RiffChunk c;
    for (uint64_t pos = (uint64_t)at; riff_readChunk(source, pos, source.size, c); pos = c.next) {
        if (riff_isTagNoCase(c.tag, "LIST") || riff_isTagNoCase(c.tag, "RIFF")) {
            c.next = c.offset + 12; // stepped into
            continue;
        }
        // The length rounded up to even, as far as the file holds the chunk.
        const int64_t n = (int64_t)c.span;
        const int reported = n > INT32_MAX ? INT32_MAX : (int)n;
        const bool video = isVideoTag(file, c.tag);
        if (!video && !isAudioTag(file, c.tag))
            continue;
        *length = reported;
        if (video)
            file->videoPos++;
        if (n > (video ? videoSize : audioSize))
            return ::lseek(file->fd, (off_t)c.next, SEEK_SET) >= 0 ? (video ? -1 : -2) : 0;
        if (!readAt(source, file->fd, (int64_t)c.data, video ? videoBuffer : audioBuffer, (size_t)n))
            return 0;
        return video ? 1 : 2;
    }
    ::lseek(file->fd, (off_t)source.size, SEEK_SET);
    return 0;
}

int AVF_getFrameCount(const AVF_FILE *file) { return file->videoFrames; }
int AVF_getWidth(const AVF_FILE *file) { return file->width; }
int AVF_getHeight(const AVF_FILE *file) { return file->height; }
double AVF_getFrameRate(const AVF_FILE *file) { return file->fps; }
const char *AVF_getCompressor(const AVF_FILE *file) { return file->compressor; }
int AVF_getAudioChannels(const AVF_FILE *file) { return file->audioChannels; }
int AVF_getAudioBits(const AVF_FILE *file) { return file->audioBits; }
int AVF_getAudioFormat(const AVF_FILE *file) { return file->audioFormat; }
int AVF_getAudioRate(const AVF_FILE *file) { return file->audioRate; }
int AVF_getAudioBytes(const AVF_FILE *file) { return file->audioBytes; }

int AVF_getFrameSize(AVF_FILE *file, int frame)
{
    if (!readMode(file))
        return fail(AVF_ERR_NOT_PERMITTED);
    if (!file->videoIndex)
        return fail(AVF_ERR_NEED_INDEX);
    if (frame < 0 || frame >= file->videoFrames)
        return 0;
    return file->videoIndex[frame].length;
}

int AVF_rewind(AVF_FILE *file)
{
    if (!readMode(file))
        return fail(AVF_ERR_NOT_PERMITTED);
    if (::lseek(file->fd, file->moviStart, SEEK_SET) < 0)
        return fail(AVF_ERR_READ);
    file->videoPos = 0;
    return 0;
}

int AVF_seekVideo(AVF_FILE *file, int frame)
{
    if (!readMode(file))
        return fail(AVF_ERR_NOT_PERMITTED);
    if (!file->videoIndex)
        return fail(AVF_ERR_NEED_INDEX);
    file->videoPos = frame < 0 ? 0 : frame;
    return 0;
}

int AVF_readVideoFrame(AVF_FILE *file, void *buffer)
{
    if (!readMode(file))
        return fail(AVF_ERR_NOT_PERMITTED);
    if (!file->videoIndex)
        return fail(AVF_ERR_NEED_INDEX);
    if (file->videoPos < 0 || file->videoPos >= file->videoFrames)
        return 0;
    const AVF_VideoIndexEntry &frame = file->videoIndex[file->videoPos];
    if (!readAt(sourceOf(file), file->fd, frame.offset, buffer, (size_t)frame.length))
        return fail(AVF_ERR_READ);
    file->videoPos++;
    return frame.length;
}

int AVF_seekAudio(AVF_FILE *file, int byte)
{
    if (!readMode(file))
        return fail(AVF_ERR_NOT_PERMITTED);
    if (!file->audioIndex)
        return fail(AVF_ERR_NEED_INDEX);
    if (byte < 0)
        byte = 0;
    // Past the end means at the end: the next read then gives nothing.
    if (byte > file->audioBytes)
        byte = file->audioBytes;
    int lo = 0, hi = file->audioChunks;
    while (lo < hi - 1) {
        int mid = lo + (hi - lo) / 2;
        if (file->audioIndex[mid].total > byte)
            hi = mid;
        else
            lo = mid;
    }
    file->audioChunkPos = lo;
    file->audioBytePos = byte - file->audioIndex[lo].total;
    return 0;
}

int AVF_readAudioData(AVF_FILE *file, void *buffer, int bytes)
{
    if (!readMode(file))
        return fail(AVF_ERR_NOT_PERMITTED);
    if (!file->audioIndex)
        return fail(AVF_ERR_NEED_INDEX);
    const RiffSource source = sourceOf(file);
    int read = 0;
    while (bytes > 0) {
        const AVF_AudioIndexEntry &chunk = file->audioIndex[file->audioChunkPos];
        int left = chunk.length - file->audioBytePos;
        if (left <= 0) {
            if (file->audioChunkPos >= file->audioChunks - 1)
                break;
            file->audioChunkPos++;
            file->audioBytePos = 0;
            continue;
        }
        int take = bytes < left ? bytes : left;
        if (!readAt(source, file->fd, (int64_t)chunk.offset + file->audioBytePos, (char *)buffer + read, (size_t)take))
            return fail(AVF_ERR_READ);
        bytes -= take;
        read += take;
        file->audioBytePos += take;
    }
    return read;
}
