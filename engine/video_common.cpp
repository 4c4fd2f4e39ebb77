/*
 * Provides the helpers both video converters call per frame and per chunk: zero-filled growable
 * buffers, the half-second audio schedule, progress reports throttled by the request's step, and
 * the Motion-JPEG output's opening, closing and audio writing. Audio to be converted passes
 * through CVT_videoChain inside a work buffer sized by the chain's buffer factor.
 */
#include "engine/video_common.h"

#include "common/logger.h"
#include "formats/avi.h"
#include "platform/wintypes.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

ACV_Chain CVT_videoChain;

bool CVT_bufferReserve(CVT_Buffer *buffer, size_t bytes)
{
    // A buffer that is already large enough is kept as it is. A request of 0 bytes still allocates
    // 1, so data is not null after a success.
    if (bytes <= buffer->size && buffer->data != nullptr)
        return true;
    if (bytes == 0)
        bytes = 1;
    // A first allocation comes zeroed from calloc, which skips the pass over fresh
    // pages from the kernel; a grown one zeroes only its new bytes.
    const bool first = buffer->data == nullptr;
    void *grown = first ? std::calloc(bytes, 1) : std::realloc(buffer->data, bytes);
    if (grown == nullptr)
        return false;
    buffer->data = static_cast<unsigned char *>(grown);
    // realloc leaves the added tail uninitialised, so the new bytes are zeroed from the old size.
    // For example, growing from 100 to 160 bytes clears bytes 100 to 159.
    if (!first)
        std::memset(buffer->data + buffer->size, 0, bytes - buffer->size);
    buffer->size = bytes;
    return true;
}

void CVT_bufferRelease(CVT_Buffer *buffer)
{
    std::free(buffer->data);
    buffer->data = nullptr;
    buffer->size = 0;
}

bool CVT_validFrameRate(double fps)
{
    return std::isfinite(fps) && fps > 0.0 && AVF_microsecondsPerFrame(fps) != 0;
}

int CVT_audioSpacing(double fps)
{
    const double k = std::ceil(fps * 0.5);
    // The negated test also catches NaN. An fps of 0.5 gives ceil(0.25) = 1, and 30 fps gives 15,
    // so a chunk follows every 15th frame.
    if (!(k >= 1.0))
        return 1;
    return k >= INT_MAX ? INT_MAX : static_cast<int>(k);
}

int CVT_audioInterval(double fps, int frames, double samples)
{
    if (frames <= 0)
        return 0;
    // Samples per frame times half a second of frames: 25 fps, 250 frames and 441000 samples give
    // floor(12.5 / 250 * 441000) = 22050.
    const double interval = std::floor(fps * 0.5 / frames * samples);
    if (!(interval >= 0.0))
        return 0;
    return interval >= INT_MAX ? INT_MAX : static_cast<int>(interval);
}

bool CVT_audioChunkDue(int cur, int frames, int spacing)
{
    return cur == 1 || cur == frames - 1 || cur % spacing == 0;
}

int CVT_framePercent(int cur, int frames)
{
    if (frames <= 0)
        return 100;
    // The 64-bit product keeps cur * 100 from overflowing int on long videos. Frame 7 of 9 gives
    // 700 / 9 = 77.
    return static_cast<int>(static_cast<int64_t>(cur) * 100 / frames);
}

bool CVT_frameProgress(CVT_Request *request, int cur, int frames)
{
    const double percent = static_cast<double>(cur) / frames * 100.0;
    double whole = 0.0;
    const double frac = std::modf(percent, &whole);
    LOG_print(LVL_FLW, "percent %.2f int %.2f frac %.2f", percent, whole, frac);
    const int done = CVT_framePercent(cur, frames);
    // A step of 0 is treated as 1, so every whole percent is reported. With step 10, frame 7 of 9
    // (77 percent) reports nothing and returns false.
    const unsigned step = request->progressStep == 0 ? 1 : request->progressStep;
    if (static_cast<unsigned>(done) % step != 0)
        return false;
    return CVT_reportProgress(request, done);
}

AVF_FILE *CVT_openVideoOutput(const char *path, int width, int height, double fps, bool sound,
                              CVT_Request *request)
{
    AVF_FILE *output = AVF_openOutput(path);
    if (output == nullptr) {
        LOG_print(LVL_FLW, "could not open output file");
        CVT_setError(request, "Could not open output.");
        return nullptr;
    }
    request->outputFd = output->fd;
    AVF_setVideoFormat(output, width, height, fps, "MJPG");
    if (sound) {
        LOG_print(LVL_FLW, "setting output audio");
        AVF_setAudioFormat(output, CVT_OUT_CHANNELS, CVT_OUT_RATE, CVT_OUT_BITS, WAVE_FORMAT_PCM);
    }
    return output;
}

int CVT_closeVideoOutput(AVF_FILE **output)
{
    if (*output == nullptr)
        return 1;
    // *output is cleared whatever the close returns, so a second call sees null and returns 1
    // without closing again.
    const int closed = AVF_close(*output);
    *output = nullptr;
    if (closed != 0) {
        LOG_print(LVL_FLW, "**could not close output");
        return 0;
    }
    return 1;
}

int CVT_writeAudioChunk(AVF_FILE *output, const unsigned char *data, int bytes, bool convert,
                        CVT_Buffer *work, CVT_Request *request)
{
    if (bytes <= 0)
        return 1;
    if (convert) {
        ACV_Chain *chain = &CVT_videoChain;
        // room is computed in 64 bits because bytes times the buffer factor can pass INT_MAX.
        // Sizes that leave no space for the two pad bytes are refused.
        const int64_t room = static_cast<int64_t>(bytes) * chain->buffer_factor;
        // Two spare bytes: the result is rounded up to an even length.
        if (room > INT_MAX - 2 || !CVT_bufferReserve(work, static_cast<size_t>(room) + 2))
            return 0;
        std::memcpy(work->data, data, static_cast<size_t>(bytes));
        // Zeroing past the copied source makes the pad byte of the even rounding below read as 0,
        // not as leftover bytes of an earlier chunk.
        std::memset(work->data + bytes, 0, static_cast<size_t>(room) + 2 - bytes);
        chain->buffer = work->data;
        chain->length = bytes;
        const int applied = ACV_apply_filters(chain);
        chain->buffer = nullptr;
        if (applied != 0) {
            LOG_print(LVL_ERR, "**problem converting audio buffer");
            CVT_setError(request, "Problem converting audio.");
            return 0;
        }
        LOG_print(LVL_FLW, "converted buffLen %d", static_cast<int>(room));
        data = work->data;
        // An odd output of 1763 bytes is written as 1764, and the extra byte is one of the zeros
        // set above.
        bytes = chain->out_length + (chain->out_length & 1);
        if (bytes <= 0)
            return 1;
    }
    LOG_print(LVL_FLW, "writing %d audio bytes", bytes);
    if (AVF_addAudioData(output, data, bytes) != 0) {
        LOG_print(LVL_FLW, "**could not write audio to MJPEG output");
        CVT_setError(request, "Could not write to output.");
        return 0;
    }
    return 1;
}
