// MOV with Motion-JPEG video to Motion-JPEG AVI: frames are copied as stored, a
// mono "raw " or "twos" track becomes 16-bit stereo 44100 Hz PCM.
#include "engine/converters.h"

#include "common/logger.h"
#include "engine/audio_chain.h"
#include "engine/video_common.h"
#include "formats/avi.h"
#include "platform/quicktime.h"

#include <strings.h>

#include <cstdint>
#include <string>

namespace {

// A compressed frame may exceed width x height x 3 (tiny frames carry whole JPEG
// tables); the buffer grows for it, up to this bound.
constexpr int64_t kMaxFrameBytes = 64 << 20;

// Everything a conversion opens or allocates, held until CVT_movCleanup.
struct MovState {
    quicktime_t *file = nullptr;
    AVF_FILE *output = nullptr;
    CVT_Buffer frames;    // one stored frame
    CVT_Buffer audio;     // stored audio bytes of one chunk
    CVT_Buffer converted; // the chain's buffer
};

MovState mov;

bool sameCode(const char *code, const char *wanted)
{
    return code != nullptr && strncasecmp(code, wanted, 4) == 0;
}

// One conversion's audio reading state.
struct MovAudio {
    int interval = 0;        // samples per chunk
    int chunkSamples = 0;    // samples one read asks for: the interval, bounded by the buffer
    int frameBytes = 1;      // bytes of one stored sample frame
    int64_t total = 0;       // bytes the track holds
    int64_t delivered = 0;   // bytes read so far
    bool convert = false;
};

// Reads and writes one chunk. Returns 1 (with *read the bytes read), 0 on failure.
int movAudioChunk(MovAudio &audio, int frame, CVT_Request *request, long *read)
{
    LOG_print(LVL_FLW, "adding audio, ( frame %d)", frame);
    LOG_print(LVL_FLW, "audio sample interval= %d", audio.interval);
    long bytes = quicktime_read_audio(mov.file, reinterpret_cast<char *>(mov.audio.data),
                                      audio.chunkSamples, 0);
    LOG_print(LVL_FLW, "plBytes= %ld", bytes);
    if (audio.delivered + bytes > audio.total) {
        LOG_print(LVL_WRN, "**total byte length exceeded by %lld",
                  static_cast<long long>(audio.delivered + bytes - audio.total));
        bytes = static_cast<long>(audio.total - audio.delivered);
        LOG_print(LVL_WRN, "**plBytes reset to %ld", bytes);
    }
    audio.delivered += bytes;
    *read = bytes;
    if (bytes <= 0)
        return 1;
    return CVT_writeAudioChunk(mov.output, mov.audio.data, static_cast<int>(bytes), audio.convert,
                               &mov.converted, request);
}

// Source sample format of a mono "raw " or "twos" track; 0 for audio that is dropped,
// -1 for a sample size that fails the conversion.
int movSourceFormat(int bits)
{
    const char *code = quicktime_audio_compressor(mov.file, 0);
    LOG_print(LVL_FLW, "bits per sample: %d", bits);
    if (sameCode(code, "raw ")) {
        LOG_print(LVL_FLW, "RAW, unsigned audio.");
        return bits == 8 ? ACV_FMT_U8 : bits == 16 ? ACV_FMT_U16MSB : -1;
    }
    if (sameCode(code, "twos")) {
        LOG_print(LVL_FLW, "TWOS, Big endian (MSB) audio.");
        return bits == 8 ? ACV_FMT_S8 : bits == 16 ? ACV_FMT_S16MSB : -1;
    }
    LOG_print(LVL_FLW, "unsupported audio comp: %s", code != nullptr ? code : "");
    return 0;
}

// Frames per second of video track 0: its time scale over its first frame's duration,
// in double (the interface's own rate passes through a float: 1/600 fps comes out as
// 599999985 microseconds per frame). 0 when either is not positive.
double movFrameRate()
{
    int constant = 0;
    const int scale = lqt_video_time_scale(mov.file, 0);
    const int duration = lqt_frame_duration(mov.file, 0, &constant);
    return scale > 0 && duration > 0 ? static_cast<double>(scale) / duration : 0.0;
}

} // namespace

int CVT_movToMjpeg(const char *input, const char *output, CVT_Request *request)
{
    mov.file = quicktime_open(input, 1, 0);
    if (mov.file == nullptr) {
        LOG_print(LVL_ERR, "**can't open %s", input);
        return CVT_fail(request, "Problem opening input file.");
    }
    const int aTracks = quicktime_audio_tracks(mov.file);
    const int vTracks = quicktime_video_tracks(mov.file);
    LOG_print(LVL_FLW, "aTracks %d vTracks %d", aTracks, vTracks);
    if (vTracks <= 0) {
        LOG_print(LVL_ERR, "**no video track");
        quicktime_close(mov.file);
        mov.file = nullptr;
        return CVT_fail(request, "No video track.");
    }

    bool noAudio = true;
    int sourceFormat = 0;
    const int bits = aTracks > 0 ? quicktime_audio_bits(mov.file, 0) : 0;
    if (aTracks > 0) {
        sourceFormat = movSourceFormat(bits);
        if (sourceFormat < 0) {
            LOG_print(LVL_FLW, "**bitsPerSample %d unsupported..", bits);
            return CVT_fail(request, "Invalid audio bits/sample.");
        }
        noAudio = sourceFormat == 0;
    } else {
        LOG_print(LVL_FLW, "no audio tracks.");
    }
    const int channels = aTracks > 0 ? quicktime_track_channels(mov.file, 0) : 0;
    int bytesPerSample = (channels * bits + 7) / 8;
    LOG_print(LVL_FLW, "cvBytesPerSample: %d", bytesPerSample < 1 ? 1 : bytesPerSample);

    const char *video = quicktime_video_compressor(mov.file, 0);
    if (!sameCode(video, "mjpg") && !sameCode(video, "mjpa") && !sameCode(video, "jpeg")) {
        LOG_print(LVL_ERR, "**not an MJPEG file: %s", video != nullptr ? video : "");
        return CVT_fail(request, "Unsupported file type.");
    }
    LOG_print(LVL_FLW, "Motion JPEG file: %s", video);

    const long rate = aTracks > 0 ? quicktime_sample_rate(mov.file, 0) : 0;
    LOG_print(LVL_FLW, "channels %d samp/sec %ld", channels, rate);
    if (channels > 1) {
        LOG_print(LVL_FLW, "Stereo sound input is not supported");
        noAudio = true;
    }
    MovAudio audio;
    if (!noAudio) {
        const uint16_t format = static_cast<uint16_t>(sourceFormat);
        // Audio the chain cannot take (no channels, no or too low a rate) is dropped
        // like stereo audio.
        static const CVT_ChainTexts texts = {nullptr, nullptr, "Could not convert audio."};
        const int built = rate <= 0 || rate > UINT32_MAX || quicktime_audio_frame_bytes(mov.file, 0) == 0
                              ? CVT_CHAIN_DROPPED
                              : CVT_audioChainSetup(&CVT_videoChain, format, 1, static_cast<uint32_t>(rate), texts,
                                                    request);
        if (built == CVT_CHAIN_FAILED)
            return 0;
        if (built == CVT_CHAIN_DROPPED) {
            LOG_print(LVL_FLW, "unusable audio track dropped");
            noAudio = true;
        } else {
            audio.convert = built == CVT_CHAIN_RUN;
            audio.frameBytes = quicktime_audio_frame_bytes(mov.file, 0);
        }
    }

    const double fps = movFrameRate();
    const long frameCount = quicktime_video_length(mov.file, 0);
    const int frames = frameCount > INT32_MAX ? INT32_MAX : static_cast<int>(frameCount);
    const int width = quicktime_video_width(mov.file, 0);
    const int height = quicktime_video_height(mov.file, 0);
    LOG_print(LVL_FLW, "fps %.2f frames %d width %d height %d", fps, frames, width, height);
    // An AVI file of no frame opens in no player: a track whose tables hold no frame
    // is refused.
    if (frames < 1) {
        LOG_print(LVL_ERR, "**can't open %s: its video track holds no frame", input);
        return CVT_fail(request, "Problem opening input file.");
    }
    // A duration of 0, or a scale far above the duration, gives no rate the output
    // can hold.
    if (!CVT_validFrameRate(fps))
        return CVT_fail(request, "Invalid frame rate.", "**invalid frame rate");

    const int64_t samples = aTracks > 0 ? quicktime_audio_length(mov.file, 0) : 0;
    audio.total = samples > 0 ? samples * bits / 8 : 0;
    audio.interval = CVT_audioInterval(fps, frames, static_cast<double>(samples));
    LOG_print(LVL_FLW, "audio samples %lld bytes %lld interval %d", static_cast<long long>(samples),
              static_cast<long long>(audio.total), audio.interval);
    // At least one sample per read, so that the reads after the last frame end.
    if (audio.interval < 1)
        audio.interval = 1;
    const int64_t fit = static_cast<int64_t>(CVT_MAX_AUDIO_READ) / audio.frameBytes;
    audio.chunkSamples = audio.interval > fit ? static_cast<int>(fit) : audio.interval;

    mov.output = CVT_openVideoOutput(output, width, height, fps, !noAudio, request);
    if (mov.output == nullptr)
        return 0;

    int64_t frameBytes = static_cast<int64_t>(width > 0 ? width : 0) * (height > 0 ? height : 0) * 3;
    if (frameBytes > kMaxFrameBytes)
        frameBytes = kMaxFrameBytes;
    LOG_print(LVL_FLW, "video buffer size %lld", static_cast<long long>(frameBytes));
    if (!CVT_bufferReserve(&mov.frames, static_cast<size_t>(frameBytes))) {
        LOG_print(LVL_ERR, "could not allocate output buffer");
        return 0;
    }
    if (!noAudio &&
        !CVT_bufferReserve(&mov.audio, static_cast<size_t>(audio.chunkSamples) * audio.frameBytes)) {
        LOG_print(LVL_ERR, "could not allocate audio buffer");
        return 0;
    }

    const int spacing = CVT_audioSpacing(fps);
    long read = 0;
    for (int cur = 1; cur <= frames; ++cur) {
        LOG_print(LVL_FLW, "decompressing frame %d", cur);
        // The read call takes no buffer size: make room for the stored size first.
        const long stored = quicktime_frame_size(mov.file, cur - 1, 0);
        if (stored <= 0 || stored > kMaxFrameBytes ||
            !CVT_bufferReserve(&mov.frames, static_cast<size_t>(stored)))
            return CVT_fail(request, "Video frame read error.", "could not read video frame.");
        const long got = quicktime_read_frame(mov.file, mov.frames.data, 0);
        if (got <= 0 || got > stored)
            return CVT_fail(request, "Video frame read error.", "could not read video frame.");
        if (AVF_addVideoFrame(mov.output, mov.frames.data, static_cast<int>(got)) != 0)
            return CVT_fail(request, "Video frame write error.", "**problem writing to MJPEG file");
        if (!noAudio && audio.delivered < audio.total && CVT_audioChunkDue(cur, frames, spacing) &&
            movAudioChunk(audio, cur, request, &read) == 0)
            return 0;
        if (CVT_frameProgress(request, cur, frames))
            return 0;
    }

    // The scheduled chunks may fall short of the track: the rest follows the last frame.
    while (!noAudio && audio.delivered < audio.total) {
        if (movAudioChunk(audio, frames, request, &read) == 0)
            return 0;
        if (read <= 0)
            break;
    }
    return 1;
}

int CVT_movCleanup()
{
    if (mov.file != nullptr)
        quicktime_close(mov.file);
    CVT_bufferRelease(&mov.frames);
    CVT_bufferRelease(&mov.audio);
    CVT_bufferRelease(&mov.converted);
    const int result = CVT_closeVideoOutput(&mov.output);
    mov = {};
    return result;
}
