// Writing half of the AVI file library: the record, the chunks and their index in memory;
// closing hands over to the header layout.
#include "formats/avi.h"

#include "formats/riff_writer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int fail(int code)
{
    AVF_error = code;
    return -1;
}

// Makes room for one more index entry; nothing changes when memory runs out.
bool growIndex(AVF_FILE *file)
{
    if (file->indexCount < file->indexCapacity)
        return true;
    int64_t capacity = (int64_t)file->indexCapacity + AVF_INDEX_GROWTH;
    void *grown = capacity > INT32_MAX
                      ? nullptr
                      : std::realloc(file->index, (size_t)capacity * sizeof(AVF_IndexEntry));
    if (!grown) {
        AVF_error = AVF_ERR_NO_MEMORY;
        return false;
    }
    file->index = (AVF_IndexEntry *)grown;
    file->indexCapacity = (int)capacity;
    return true;
}

void appendEntry(AVF_FILE *file, const char *tag, uint32_t flags, int offset, int length)
{
    AVF_IndexEntry &entry = file->index[file->indexCount++];
    std::memcpy(entry.tag, tag, 4);
    entry.flags = flags;
    entry.offset = (uint32_t)offset;
    entry.length = (uint32_t)length;
}

constexpr char kVideoTag[] = "00db";
constexpr char kAudioTag[] = "01wb";

} // namespace

AVF_FILE *AVF_openOutput(const char *name)
{
    AVF_FILE *file = (AVF_FILE *)std::calloc(1, sizeof(AVF_FILE));
    if (!file) {
        AVF_error = AVF_ERR_NO_MEMORY;
        return nullptr;
    }
    // An existing file is written over in place; closing cuts it at the new end.
    file->fd = ::open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (file->fd < 0) {
        AVF_error = AVF_ERR_OPEN;
        std::free(file);
        return nullptr;
    }
    static const unsigned char zeros[AVF_HEADER_SIZE] = {};
    if (!riff_writeAll(file->fd, zeros, sizeof zeros)) {
        int saved = errno;
        ::close(file->fd);
        errno = saved;
        AVF_error = AVF_ERR_WRITE;
        std::free(file);
        return nullptr;
    }
    file->filePos = AVF_HEADER_SIZE;
    file->mode = AVF_MODE_WRITE;
    return file;
}

void AVF_setVideoFormat(AVF_FILE *file, int width, int height, double fps, const char *compressor)
{
    if (file->mode != AVF_MODE_WRITE)
        return;
    file->width = width;
    file->height = height;
    file->fps = fps;
    std::memset(file->compressor, 0, sizeof file->compressor);
    std::strncpy(file->compressor, compressor, 4);
}

void AVF_setAudioFormat(AVF_FILE *file, int channels, int rate, int bits, int format)
{
    if (file->mode != AVF_MODE_WRITE)
        return;
    file->audioChannels = channels;
    file->audioRate = rate;
    file->audioBits = bits;
    file->audioFormat = format;
}

int AVF_writeChunk(AVF_FILE *file, const void *data, int length, int audio)
{
    // A negative length would reach the system as a huge size.
    if (length < 0 || (length > 0 && !data)) {
        errno = EINVAL;
        return fail(AVF_ERR_WRITE);
    }
    // Taken in 64 bits so that no length wraps past the limit.
    int64_t end = (int64_t)file->filePos + 8 + length + 8 + 16 * ((int64_t)file->indexCount + 1);
    if (end > AVF_MAX_FILE_SIZE)
        return fail(AVF_ERR_SIZE_LIMIT);
    if (!growIndex(file))
        return -1;

    const char *tag = audio ? kAudioTag : kVideoTag;
    if (!riff_writeChunk(file->fd, tag, data, (uint32_t)length)) {
        int saved = errno;
        // The next chunk goes over the failed one; the index never saw it.
        ::lseek(file->fd, file->filePos, SEEK_SET);
        errno = saved;
        return fail(AVF_ERR_WRITE);
    }
    appendEntry(file, tag, audio ? 0 : AVF_FLAG_KEYFRAME, file->filePos, length);
    file->filePos += (int)(RIFF_CHUNK_HEADER_SIZE + riff_paddedSize((uint64_t)length));
    return 0;
}

int AVF_addVideoFrame(AVF_FILE *file, const void *data, int bytes)
{
    if (file->mode != AVF_MODE_WRITE)
        return fail(AVF_ERR_NOT_PERMITTED);
    int position = file->filePos;
    if (AVF_writeChunk(file, data, bytes, 0) != 0)
        return -1;
    file->lastFramePos = position;
    file->lastFrameLen = bytes;
    file->videoFrames++;
    return 0;
}

int AVF_addAudioData(AVF_FILE *file, const void *data, int bytes)
{
    if (file->mode != AVF_MODE_WRITE)
        return fail(AVF_ERR_NOT_PERMITTED);
    if (AVF_writeChunk(file, data, bytes, 1) != 0)
        return -1;
    file->audioBytes += bytes;
    return 0;
}

int AVF_repeatFrame(AVF_FILE *file)
{
    if (file->mode != AVF_MODE_WRITE)
        return fail(AVF_ERR_NOT_PERMITTED);
    if (file->lastFramePos == 0)
        return 0;
    if (!growIndex(file))
        return -1;
    appendEntry(file, kVideoTag, AVF_FLAG_KEYFRAME, file->lastFramePos, file->lastFrameLen);
    file->videoFrames++;
    file->indexRequired = 1;
    return 0;
}

int AVF_bytesLeft(const AVF_FILE *file)
{
    if (file->mode != AVF_MODE_WRITE)
        return 0;
    // Repeated frames grow the index without bound, so keep the sum in 64 bits.
    int64_t left = AVF_MAX_FILE_SIZE - ((int64_t)file->filePos + 16 * (int64_t)file->indexCount + 8);
    return left < INT32_MIN ? INT32_MIN : (int)left;
}

int AVF_close(AVF_FILE *file)
{
    if (!file)
        return 0;
    int result = file->mode == AVF_MODE_WRITE ? AVF_finishOutput(file) : 0;
    ::close(file->fd);
    std::free(file->index);
    std::free(file->videoIndex);
    std::free(file->audioIndex);
    std::free(file);
    return result;
}
