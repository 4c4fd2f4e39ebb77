// AVI to Motion-JPEG AVI: every frame is decoded, turned into YCbCr and compressed
// into one JPEG image (on the frame pool's workers, written here in frame order); the
// first audio stream becomes 16-bit stereo 44100 Hz PCM.
#include "engine/converters.h"

#include "common/logger.h"
#include "engine/acm_audio.h"
#include "engine/colour_convert.h"
#include "engine/frame_pool.h"
#include "engine/jpeg_compress.h"
#include "engine/video_common.h"
#include "engine/wave_format.h"
#include "platform/avifile_decode.h"
#include "formats/avi.h"
#include "platform/avifile.h"
#include "platform/wintypes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned kMaxDimension = 4095;
// Largest silence written for one chunk that could not be decompressed (about 47 s).
constexpr int64_t kMaxSilenceBytes = 8 << 20;
// A stream's format block is small; anything beyond this is not a WAVEFORMATEX.
constexpr LONG kMaxFormatBytes = 1 << 16;

// Everything a conversion opens or allocates, held until CVT_aviCleanup.
struct AviState {
    bool initialised = false;       // AVIFileInit has run
    PAVIFILE file = nullptr;
    PGETFRAME decoder = nullptr;
    AVF_FILE *output = nullptr;
    CVT_FramePool *pool = nullptr;  // YCbCr rows and compressed images of the frames in flight
    CVT_Buffer format;              // the audio stream's format block, at least a whole WAVEFORMATEX
    CVT_Buffer audio;               // stored audio bytes of one chunk
    CVT_Buffer converted;           // the chain's buffer
    CVT_Buffer silence;             // zeros, written for a chunk that could not be decompressed
    bool noAudio = true;            // the output gets no sound; the codec manager is left alone
};

AviState avi;

// One conversion's audio reading state.
struct AviAudio {
    PAVISTREAM stream = nullptr;
    AVISTREAMINFOA info{};
    int interval = 0;
    LONG start = 0;
    int64_t total = 0;
    bool decompress = false;
    bool convert = false;
    bool ended = false; // the decoder has given up what it held back
};

const WAVEFORMATEX *format()
{
    return reinterpret_cast<const WAVEFORMATEX *>(avi.format.data);
}

// Writes the silence that stands for `samples` stored samples of `bytes` bytes.
int writeSilence(const AviAudio &audio, LONG samples, LONG bytes, CVT_Request *request)
{
    double seconds = 0.0;
    if (audio.info.dwRate > 0 && audio.info.dwScale > 0)
        seconds = static_cast<double>(samples) * audio.info.dwScale / audio.info.dwRate;
    else if (format()->nAvgBytesPerSec > 0)
        seconds = static_cast<double>(bytes) / format()->nAvgBytesPerSec;
    int64_t out = static_cast<int64_t>(seconds * CVT_OUT_RATE) * CVT_OUT_FRAME_BYTES;
    if (!(out > 0))
        return 1;
    if (out > kMaxSilenceBytes)
        out = kMaxSilenceBytes;
    if (!CVT_bufferReserve(&avi.silence, static_cast<size_t>(out)))
        return 0;
    LOG_print(LVL_FLW, "writing %d bytes of silence", static_cast<int>(out));
    return CVT_writeAudioChunk(avi.output, avi.silence.data, static_cast<int>(out), false, nullptr,
                               request);
}

// Decompresses bytes of stored sound (none after the last chunk) as the next piece of
// the one stream of this conversion and writes the PCM. A piece that cannot be
// decompressed becomes silence of its length: undecoded bytes are no PCM, and the
// silence keeps the sound in sync.
int writeDecompressed(const AviAudio &audio, const unsigned char *data, LONG bytes, LONG samples, bool last,
                      CVT_Request *request)
{
    void *pcm = nullptr;
    int pcmBytes = 0, used = 0;
    const int decoded = CVT_acmDecompressChunk(format(), data, bytes, &pcm, &pcmBytes, &used, 16, last);
    int result;
    if (decoded == 0) {
        LOG_print(LVL_FLW, "destSize %d bytesUsed %d", pcmBytes, used);
        result = CVT_writeAudioChunk(avi.output, static_cast<unsigned char *>(pcm), pcmBytes, audio.convert,
                                     &avi.converted, request);
    } else {
        LOG_print(LVL_WRN, "could not decompress audio chunk");
        result = writeSilence(audio, samples, bytes, request);
    }
    std::free(pcm);
    return result;
}

// The stored sound is used up: the decoder's held-back tail follows, once.
int endOfSound(AviAudio &audio, CVT_Request *request)
{
    if (!audio.decompress || audio.ended)
        return 1;
    audio.ended = true;
    return writeDecompressed(audio, nullptr, 0, 0, true, request);
}

// Reads, decompresses, converts and writes the next chunk of interval samples.
// Returns 1 (*read = samples read, 0 at the end of the stream) or 0 on failure.
int aviAudioChunk(AviAudio &audio, int cur, CVT_Request *request, LONG *read)
{
    *read = 0;
    LOG_print(LVL_FLW, "adding audio, ( frame %d)", cur);
    LOG_print(LVL_FLW, "audio sample interval= %d", audio.interval);
    LONG need = 0;
    AVIStreamRead(audio.stream, audio.start, audio.interval, nullptr, 0, &need, nullptr);
    if (need <= 0)
        return endOfSound(audio, request);
    // The buffer is sized for what the interval reads; an absurd one reads what fits.
    const LONG room = need > static_cast<LONG>(CVT_MAX_AUDIO_READ) ? static_cast<LONG>(CVT_MAX_AUDIO_READ) : need;
    if (!CVT_bufferReserve(&avi.audio, static_cast<size_t>(room))) {
        LOG_print(LVL_ERR, "could not allocate audio buffer");
        return 0;
    }
    LONG bytes = 0, samples = 0;
    AVIStreamRead(audio.stream, audio.start, audio.interval, avi.audio.data, room, &bytes, &samples);
    if (samples <= 0 || bytes <= 0 || bytes > room)
        return endOfSound(audio, request);
    audio.start += samples;
    audio.total += bytes;
    *read = samples;
    LOG_print(LVL_FLW, "start %d, samples %d, bytes %d total bytes %lld", static_cast<int>(audio.start),
              static_cast<int>(samples), static_cast<int>(bytes), static_cast<long long>(audio.total));

    if (!audio.decompress)
        return CVT_writeAudioChunk(avi.output, avi.audio.data, bytes, audio.convert, &avi.converted, request);
    return writeDecompressed(audio, avi.audio.data, bytes, samples, false, request);
}

// Input size in bytes, -1 when the file cannot be opened or measured.
long long inputSize(const char *input)
{
    FILE *in = std::fopen(input, "rb");
    if (in == nullptr) {
        LOG_print(LVL_ERR, "**can't open %s", input);
        return -1;
    }
    long long size = -1;
    if (std::fseek(in, 0, SEEK_END) != 0)
        LOG_print(LVL_ERR, "**can't seek %s", input);
    else
        size = std::ftell(in);
    std::fclose(in);
    return size;
}

// Sets up the audio of the first audio stream. Returns 1 (audio.stream null when the
// input has none) or 0 after a failure.
int openAudio(AviAudio &audio, float fps, int frames, unsigned width, unsigned height, long long size,
              CVT_Request *request)
{
    avi.noAudio = false;
    if (AVIFileGetStream(avi.file, &audio.stream, streamtypeAUDIO, 0) != 0) {
        LOG_print(LVL_FLW, "Could not open avi audio stream!");
        avi.noAudio = true;
        audio.stream = nullptr;
        return 1;
    }
    if (AVIStreamInfoA(audio.stream, &audio.info, sizeof audio.info) != 0)
        return CVT_fail(request, "Audio stream error.", "Could not retrieve avi audio stream info!");
    LONG blockSize = 0;
    AVIStreamReadFormat(audio.stream, 0, nullptr, &blockSize);
    // At least a whole, zero-filled WAVEFORMATEX, whatever the stored block declares.
    LONG got = blockSize;
    if (blockSize <= 0 || blockSize > kMaxFormatBytes ||
        !CVT_bufferReserve(&avi.format, sizeof(WAVEFORMATEX) + static_cast<size_t>(blockSize)) ||
        AVIStreamReadFormat(audio.stream, 0, avi.format.data, &got) != 0)
        return CVT_fail(request, "Audio stream error.", "Could not retrieve avi audio format info!");
    // An extensible block stands for the format inside it.
    auto *block = reinterpret_cast<WAVEFORMATEX *>(avi.format.data);
    block->wFormatTag = CVT_waveFormatTag(avi.format.data, sizeof(WAVEFORMATEX) + block->cbSize);
    const WAVEFORMATEX &wf = *format();

    LONG length = AVIStreamLength(audio.stream);
    double samples = length > 0 ? length : 0;
    audio.interval = CVT_audioInterval(fps, frames, samples);
    LOG_print(LVL_FLW, "audio samples %d bytes %d interval %d", static_cast<int>(samples),
              static_cast<int>(samples / 8 * wf.wBitsPerSample), audio.interval);
    if (audio.interval == 0) {
        LOG_print(LVL_WRN, "estimating sample interval..");
        long long estimated = size - static_cast<long long>(width) * height * frames * 3;
        if (estimated < 0)
            estimated = 0;
        samples = wf.wBitsPerSample != 0 ? static_cast<double>(estimated) * 8 / wf.wBitsPerSample
                                         : static_cast<double>(estimated) / 2;
        audio.interval = CVT_audioInterval(fps, frames, samples);
        LOG_print(LVL_FLW, "estimated: samples %.0f bytes %lld interval %d", samples, estimated,
                  audio.interval);
        // At least one sample per read, so that the reads after the last frame end.
        if (audio.interval < 1)
            audio.interval = 1;
    }

    LOG_print(LVL_FLW, "Audio Channels = %i, ", wf.nChannels);
    LOG_print(LVL_FLW, "Sample rate = %6.3f KHz, bits per sample = %u", wf.nSamplesPerSec / 1000.0,
              wf.wBitsPerSample);
    LOG_print(LVL_FLW, "comp format: 0x%x", wf.wFormatTag);
    int bits = wf.wBitsPerSample;
    if (wf.wFormatTag != WAVE_FORMAT_PCM) {
        CVT_acmFormatTag = wf.wFormatTag;
        if (CVT_acmUnusable)
            return CVT_fail(request, "Audio Compression Manager error.");
        if (CVT_acmFindDriver() != 0) {
            LOG_print(LVL_FLW, "input AVI audio is not supported!");
            return CVT_fail(request, "Audio type is not supported.");
        }
        LOG_print(LVL_FLW, "audio will be decompressed");
        audio.decompress = true;
        bits = 16;
    }

    LOG_print(LVL_FLW, "bitsPerSample: %d", bits);
    if (wf.nChannels == CVT_OUT_CHANNELS && wf.nSamplesPerSec == CVT_OUT_RATE && bits == CVT_OUT_BITS)
        return 1;
    uint16_t source;
    if (bits == 8) {
        source = ACV_FMT_U8;
    } else if (bits == 16) {
        source = ACV_FMT_S16LSB;
    } else {
        LOG_print(LVL_FLW, "**bitsPerSample %d unsupported..", bits);
        return CVT_fail(request, "Invalid audio bits/sample.");
    }
    // No channels, or a count the chain cannot halve or double to stereo: refused as
    // the WAV converter refuses it.
    if (wf.nChannels == 0 || wf.nChannels > 255 ||
        !ACV_can_build(source, static_cast<uint8_t>(wf.nChannels), CVT_OUT_RATE, ACV_FMT_S16LSB,
                       CVT_OUT_CHANNELS, CVT_OUT_RATE)) {
        LOG_print(LVL_FLW, "**%u channels unsupported..", static_cast<unsigned>(wf.nChannels));
        return CVT_fail(request, "Unsupported number of channels.");
    }
    // No rate, or one too low for the chain.
    if (!ACV_can_build(source, static_cast<uint8_t>(wf.nChannels), wf.nSamplesPerSec, ACV_FMT_S16LSB,
                       CVT_OUT_CHANNELS, CVT_OUT_RATE))
        return CVT_fail(request, "Could not convert audio.");
    const int built = ACV_build_filters(&CVT_videoChain, source, static_cast<uint8_t>(wf.nChannels),
                                        wf.nSamplesPerSec, ACV_FMT_S16LSB, CVT_OUT_CHANNELS, CVT_OUT_RATE);
    if (built < 0)
        return CVT_fail(request, "Could not convert audio.");
    // 0: the formats agree closely enough (44150 Hz) that the audio passes unchanged.
    audio.convert = built == 1;
    if (audio.convert)
        LOG_print(LVL_FLW, "audio conversion needed!");
    return 1;
}

// Points slot at the bitmap rows of frame `index`; false (slot unchanged) when the
// decoder gives no bitmap of the file's size. The decoder keeps each bitmap for as
// many frames as the pool has in flight (avi_keep_frames), so the workers read it
// where it was decoded.
bool decodeFrame(LONG index, unsigned width, unsigned height, int bitsPerPixel, CVT_FrameSlot *slot)
{
    const auto *header = static_cast<const BITMAPINFOHEADER *>(AVIStreamGetFrame(avi.decoder, index));
    if (header == nullptr || header->biWidth != static_cast<LONG>(width) ||
        header->biHeight != static_cast<LONG>(height) || header->biBitCount != bitsPerPixel ||
        header->biCompression != BI_RGB)
        return false;
    slot->pixels = header + 1;
    return true;
}

// Writes frame cur (1-based) once compressed, then the audio chunk due after it and
// its progress report. Returns 1, or 0 to stop (failure or cancel).
int writeFrame(int cur, int frames, int spacing, AviAudio &audio, CVT_Request *request, LONG *read)
{
    const CVT_FrameSlot *slot = CVT_poolWait(avi.pool, cur - 1);
    if (!slot->ok) {
        LOG_print(LVL_ERR, "**could not compress frame %d", cur);
        return CVT_fail(request, "Could not encode video.");
    }
    if (AVF_addVideoFrame(avi.output, slot->jpeg.data, static_cast<int>(slot->jpeg.length)) != 0)
        return CVT_fail(request, "Video frame write error.", "**problem writing to MJPEG file");
    if (!avi.noAudio && CVT_audioChunkDue(cur, frames, spacing) && aviAudioChunk(audio, cur, request, read) == 0)
        return 0;
    return CVT_frameProgress(request, cur, frames) ? 0 : 1;
}

} // namespace

int CVT_aviToMjpeg(const char *input, const char *output, CVT_Request *request)
{
    const long long size = inputSize(input);
    if (size < 0)
        return CVT_fail(request, "Problem opening intput file.");
    LOG_print(LVL_FLW, "input file size %lld bytes", size);
    avi.noAudio = true;

    AVIFileInit();
    avi.initialised = true;
    if (AVIFileOpenA(&avi.file, input, OF_READ, nullptr) != 0) {
        avi.file = nullptr;
        LOG_print(LVL_FLW, "could not open filename %s!", input);
        return CVT_fail(request, "Could not open file.");
    }
    AVIFILEINFOA info{};
    if (AVIFileInfoA(avi.file, &info, sizeof info) != 0) {
        LOG_print(LVL_FLW, "%s does not appear to be an AVI file!", input);
        return CVT_fail(request, "Invalid file type.");
    }
    PAVISTREAM video = nullptr;
    if (AVIFileGetStream(avi.file, &video, streamtypeVIDEO, 0) != 0) {
        LOG_print(LVL_FLW, "could not retrieve video stream from %s!", input);
        return CVT_fail(request, "Can't get video stream.");
    }
    avi.decoder = AVIStreamGetFrameOpen(video, nullptr);
    const unsigned width = info.dwWidth;
    const unsigned height = info.dwHeight;
    const int frames = info.dwLength > INT32_MAX ? INT32_MAX : static_cast<int>(info.dwLength);
    // In double: a float rounds 0xFFFFFFFF / 1 up past every 32-bit count.
    const double fps = info.dwScale != 0 ? static_cast<double>(info.dwRate) / info.dwScale : 0.0;
    LOG_print(LVL_FLW, "%s file details: Width = %d, Height = %d, FPS = %4.2f", input, width, height, fps);
    // An empty video stream would give an AVI file that no player opens.
    if (frames < 1) {
        LOG_print(LVL_ERR, "**no video frame in %s", input);
        return CVT_fail(request, "Can't get video stream.");
    }

    const auto *first = avi.decoder != nullptr
                            ? static_cast<const BITMAPINFOHEADER *>(AVIStreamGetFrame(avi.decoder, 0))
                            : nullptr;
    if (first == nullptr) {
        LOG_print(LVL_FLW, "could not retrieve video details for %s!", input);
        LOG_print(LVL_FLW, "you probably do not have a codec for this");
        LOG_print(LVL_FLW, "compression scheme or avi file may be corrupt!");
        return CVT_fail(request, "Could not find video CODEC.");
    }
    const int bitsPerPixel = first->biBitCount;
    const DWORD compression = first->biCompression;
    if (bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32) {
        LOG_print(LVL_FLW, "can only handle 16, 24, or 32 bit");
        LOG_print(LVL_FLW, " RGB video!, file is %i bits!", bitsPerPixel);
        return CVT_fail(request, "Not 16/24 or 32 bit video.");
    }
    LOG_print(LVL_FLW, "bits per pixel = %u", bitsPerPixel);
    if (width > kMaxDimension) {
        LOG_print(LVL_FLW, "Horizontal width must < 4096!");
        return CVT_fail(request, "Width is greater than 4096.");
    }
    if (height > kMaxDimension) {
        LOG_print(LVL_FLW, "Verical height must be < 4096!");
        return CVT_fail(request, "Height is greater than 4096.");
    }
    LOG_print(LVL_FLW, "Total Video Frames = %ld", static_cast<long>(frames));
    if (!CVT_validFrameRate(fps))
        return CVT_fail(request, "Invalid frame rate.", "**invalid frame rate");
    const unsigned whole = static_cast<unsigned>(fps + 0.5);
    if (whole != 0)
        LOG_print(LVL_FLW, "Length = %u sec", static_cast<unsigned>(frames) / whole);
    if (compression != BI_RGB) {
        LOG_print(LVL_FLW, "can not handle compressed DIBs from codec!");
        return CVT_fail(request, "Unsupported compression type.");
    }

    AviAudio audio;
    if (openAudio(audio, fps, frames, width, height, size, request) == 0)
        return 0;

    avi.output = CVT_openVideoOutput(output, static_cast<int>(width), static_cast<int>(height), fps, !avi.noAudio,
                                     request);
    if (avi.output == nullptr)
        return 0;
    avi.pool = CVT_poolOpen(CVT_frameWorkers(avi_decoder_threads(avi.decoder)), static_cast<int>(width),
                            static_cast<int>(height), bitsPerPixel);
    if (avi.pool == nullptr) {
        LOG_print(LVL_FLW, "could not allocate output buffer");
        return 0;
    }

    const int spacing = CVT_audioSpacing(fps);
    LONG read = 0;
    // Frames are decoded in order and compressed ahead of the writing, at most the
    // pool's capacity ahead; each is written, with its audio and its report, in order.
    const int capacity = CVT_poolCapacity(avi.pool);
    if (capacity > 1 && !avi_keep_frames(avi.decoder, static_cast<unsigned>(capacity))) {
        LOG_print(LVL_FLW, "could not allocate output buffer");
        return 0;
    }
    const size_t dibBytes = CVT_dibRowLength(static_cast<uint16_t>(width), bitsPerPixel) * height;
    int written = 0;
    for (int cur = 1; cur <= frames; ++cur) {
        for (; cur - 1 - written >= capacity; ++written)
            if (writeFrame(written + 1, frames, spacing, audio, request, &read) == 0)
                return 0;
        LOG_print(LVL_FLW, "decompressing frame %d", cur);
        CVT_FrameSlot *slot = CVT_poolSlot(avi.pool, cur - 1);
        // A frame the decoder cannot deliver is the previous one again: every frame
        // slot stays filled and the sound stays in sync. Before the first frame the
        // rows are black. With workers the previous bitmap is copied, since a worker
        // keeps no frame's rows; with none the rows are still the previous frame's.
        if (!decodeFrame(cur - 1, width, height, bitsPerPixel, slot)) {
            LOG_print(LVL_WRN, "could not decode frame %d, repeating the previous one", cur);
            slot->pixels = nullptr;
            const CVT_FrameSlot *previous = cur > 1 && capacity > 1 ? CVT_poolSlot(avi.pool, cur - 2) : nullptr;
            if (previous != nullptr && previous->pixels != nullptr) {
                if (!CVT_bufferReserve(&slot->dib, dibBytes)) {
                    LOG_print(LVL_FLW, "could not allocate output buffer");
                    return 0;
                }
                std::memcpy(slot->dib.data, previous->pixels, dibBytes);
                slot->pixels = slot->dib.data;
            }
        }
        CVT_poolSubmit(avi.pool, cur - 1, static_cast<int>(width), static_cast<int>(height), request->quality);
    }
    for (; written < frames; ++written)
        if (writeFrame(written + 1, frames, spacing, audio, request, &read) == 0)
            return 0;

    // The scheduled chunks may fall short of the stream: the rest follows the last frame.
    if (avi.noAudio)
        return 1;
    do {
        if (aviAudioChunk(audio, frames, request, &read) == 0)
            return 0;
    } while (read > 0);
    return 1;
}

int CVT_aviCleanup()
{
    int result = 1;
    // Workers first: none may still read a frame or write a slot below.
    CVT_poolClose(avi.pool);
    CVT_bufferRelease(&avi.format);
    CVT_bufferRelease(&avi.audio);
    CVT_bufferRelease(&avi.converted);
    CVT_bufferRelease(&avi.silence);
    if (!avi.noAudio)
        CVT_acmReset();
    if (avi.decoder != nullptr && AVIStreamGetFrameClose(avi.decoder) != 0) {
        LOG_print(LVL_FLW, "could not release frame decompresion resources");
        result = 0;
    }
    if (avi.file != nullptr) {
        LOG_print(LVL_FLW, "releasing AVI file resources");
        AVIFileRelease(avi.file);
    }
    if (avi.initialised)
        AVIFileExit();
    if (CVT_closeVideoOutput(&avi.output) == 0)
        result = 0;
    avi = {};
    return result;
}
