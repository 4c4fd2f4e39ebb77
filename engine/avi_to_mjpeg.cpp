// AVI to Motion-JPEG AVI: every frame is decoded, turned into YCbCr and compressed
// into one JPEG image (on the frame pool's workers, written here in frame order); the
// first audio stream becomes 16-bit stereo 44100 Hz PCM.
#include "engine/converters.h"

#include "common/logger.h"
#include "engine/acm_audio.h"
#include "engine/audio_chain.h"
#include "engine/colour_convert.h"
#include "engine/frame_pool.h"
#include "engine/jpeg_compress.h"
#include "engine/video_common.h"
#include "engine/wave_format.h"
#include "platform/avifile_decode.h"
#include "formats/avi.h"
#include "platform/avifile.h"
#include "platform/wintypes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned kMaxDimension = 4095;
// Largest silence written for one chunk that could not be decompressed (about 47 s).
constexpr int64_t kMaxSilenceBytes = 8 << 20;
// Silence that stands for one lost stored byte at most, in sound frames, when the
// sound decoded so far gives less: no codec's byte holds more in real files.
constexpr double kMostFramesPerLostByte = 64.0;
// Decompressed sound gathered for one output chunk: far beyond what one stored chunk
// of any codec gives.
constexpr size_t kMaxGatheredBytes = size_t(256) << 20;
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
    CVT_Buffer pcm;                 // decompressed sound gathered for one output chunk
    size_t pcmBytes = 0;            // bytes of it
    bool noAudio = true;            // the output gets no sound; the codec manager is left alone
};

AviState avi;

// One conversion's audio reading state.
struct AviAudio {
    PAVISTREAM stream = nullptr;
    AVISTREAMINFOA info{};
    int interval = 0;
    LONG start = 0;
    int64_t empty = 0; // samples of the empty chunks before start: they take no time
    int64_t total = 0;
    int64_t silence = 0; // output bytes still due before a sound that starts late
    int64_t pcmFrames = 0; // sound frames decompressed or stood in by silence so far
    // Stored bytes decoded so far, the sound frames they gave and the frames the header
    // states for the pieces that gave sound.
    int64_t decodedBytes = 0;
    int64_t decodedFrames = 0;
    double statedDecoded = 0.0;
    bool decompress = false;
    bool convert = false;
    bool done = false; // the stored sound is used up and written, the decoder's tail too
};

const WAVEFORMATEX *format()
{
    return reinterpret_cast<const WAVEFORMATEX *>(avi.format.data);
}

// Sound frames, at the stream's rate, that `samples` of the stream's samples state.
double statedFrames(const AviAudio &audio, double samples)
{
    if (audio.info.dwRate == 0 || audio.info.dwScale == 0)
        return 0.0;
    return samples * audio.info.dwScale / audio.info.dwRate * format()->nSamplesPerSec;
}

// Whether the stream's header times its sound as the sound decoded so far shows it:
// within a quarter, and a decoder's delay while there is little. mencoder states each
// chunk of AC-3 or DTS as one sample of its byte rate, GStreamer a variable bit rate's
// average.
bool statedTimeHolds(const AviAudio &audio)
{
    if (audio.info.dwRate == 0 || audio.info.dwScale == 0)
        return false;
    return std::fabs(static_cast<double>(audio.decodedFrames) - audio.statedDecoded) <=
           audio.statedDecoded / 4 + 2048.0;
}

// Output bytes of the silence that stands for `lost` stored bytes of a piece of
// `bytes` bytes and `samples` samples of its own (lost counts bytes kept from earlier
// pieces too): the time the header states for them where the header's time holds;
// else the frames per byte of the sound decoded so far. Never more per lost byte than
// the decoded sound, or a codec, gives: a header's time is no sound.
int64_t silenceBytes(const AviAudio &audio, LONG samples, LONG bytes, LONG lost)
{
    if (lost <= 0)
        return 0;
    const double decodedPerByte =
        audio.decodedBytes > 0 ? static_cast<double>(audio.decodedFrames) / audio.decodedBytes : 0.0;
    double frames = 0.0;
    if (statedTimeHolds(audio)) {
        // Kept bytes by the piece's own time per byte, or the stream's where that is
        // less: a tiny piece's share of its stated time says nothing of them.
        double perByte = audio.total > 0
                             ? statedFrames(audio, static_cast<double>(audio.start - audio.empty)) / audio.total
                             : 0.0;
        if (bytes > 0)
            perByte = audio.total > 0 ? std::min(perByte, statedFrames(audio, samples) / bytes)
                                      : statedFrames(audio, samples) / bytes;
        const LONG own = std::min(lost, bytes);
        if (own > 0)
            frames = statedFrames(audio, samples) * own / bytes;
        frames += perByte * (lost - own);
    } else if (audio.decodedBytes > 0) {
        frames = decodedPerByte * lost;
    } else if (format()->nAvgBytesPerSec > 0) {
        frames = static_cast<double>(lost) / format()->nAvgBytesPerSec * format()->nSamplesPerSec;
    }
    frames = std::min(frames, static_cast<double>(lost) * std::max(kMostFramesPerLostByte, 2 * decodedPerByte));
    if (!(frames >= 1.0))
        return 0;
    const int64_t frameBytes = static_cast<int64_t>(format()->nChannels) * 2;
    const double most = static_cast<double>(kMaxSilenceBytes / frameBytes);
    return static_cast<int64_t>(std::min(frames, most)) * frameBytes;
}

// Appends bytes of decompressed PCM (zeros when data is null) to the sound of the
// chunk being gathered.
bool appendPcm(const unsigned char *data, size_t bytes)
{
    if (bytes == 0)
        return true;
    if (avi.pcmBytes + bytes > kMaxGatheredBytes || !CVT_bufferReserve(&avi.pcm, avi.pcmBytes + bytes)) {
        LOG_print(LVL_ERR, "could not allocate audio buffer");
        return false;
    }
    if (data != nullptr)
        std::memcpy(avi.pcm.data + avi.pcmBytes, data, bytes);
    else
        std::memset(avi.pcm.data + avi.pcmBytes, 0, bytes);
    avi.pcmBytes += bytes;
    return true;
}

// Appends decompressed PCM (silence when data is null) of the stream's own format,
// counted in its frames.
bool appendSound(AviAudio &audio, const unsigned char *data, size_t bytes)
{
    audio.pcmFrames += static_cast<int64_t>(bytes / (static_cast<size_t>(format()->nChannels) * 2));
    return appendPcm(data, bytes);
}

// Decompresses one stored piece of sound (none after the last) as the next piece of
// the one stream of this conversion and appends its PCM. A piece that cannot be
// decompressed becomes silence of its length: undecoded bytes are no PCM, and the
// silence keeps the sound in sync.
bool decompressPiece(AviAudio &audio, const unsigned char *data, LONG bytes, LONG samples, bool last)
{
    void *pcm = nullptr;
    int pcmBytes = 0, used = 0;
    const int decoded = CVT_acmDecompressChunk(format(), data, bytes, &pcm, &pcmBytes, &used, 16, last);
    bool ok;
    if (decoded == 0) {
        LOG_print(LVL_FLW, "destSize %d bytesUsed %d", pcmBytes, used);
        // What the decoder gives is the sound, whatever time the header states.
        audio.decodedBytes += used;
        audio.decodedFrames += pcmBytes / (static_cast<int64_t>(format()->nChannels) * 2);
        if (pcmBytes > 0)
            audio.statedDecoded += statedFrames(audio, samples);
        ok = appendSound(audio, static_cast<unsigned char *>(pcm), static_cast<size_t>(pcmBytes));
    } else {
        LOG_print(LVL_WRN, "could not decompress audio chunk");
        const int64_t zeros = silenceBytes(audio, samples, bytes, used);
        LOG_print(LVL_FLW, "writing %d bytes of silence", static_cast<int>(zeros));
        ok = appendSound(audio, nullptr, static_cast<size_t>(zeros));
    }
    std::free(pcm);
    return ok;
}

// Reads the next stored piece of sound from audio.start into avi.audio: up to
// `samples` samples of PCM; compressed sound one stored chunk whole, since a chunk is
// the codec's packet where the codec has no blocks of its own (AAC). Empty chunks
// (ffmpeg writes them beside B-frames) hold no sound and take no time: they are
// passed over, counted in *read but not in the piece's own *own. 1 with *bytes, *read
// (the samples passed, 0 only at the end) and *own, or 0.
int readStored(AviAudio &audio, LONG samples, LONG *bytes, LONG *read, LONG *own)
{
    *bytes = 0;
    *read = 0;
    *own = 0;
    const LONG want = audio.decompress ? AVISTREAMREAD_CONVENIENT : samples;
    LONG need = 0, count = 0;
    for (;;) {
        AVIStreamRead(audio.stream, audio.start, want, nullptr, 0, &need, &count);
        if (count <= 0)
            return 1;
        if (need > 0)
            break;
        audio.start += count;
        audio.empty += count;
        *read += count;
    }
    // The buffer is sized for what the interval reads; an absurd one reads what fits.
    const LONG room = need > static_cast<LONG>(CVT_MAX_AUDIO_READ) ? static_cast<LONG>(CVT_MAX_AUDIO_READ) : need;
    if (!CVT_bufferReserve(&avi.audio, static_cast<size_t>(room))) {
        LOG_print(LVL_ERR, "could not allocate audio buffer");
        return 0;
    }
    LONG got = 0, gotSamples = 0;
    AVIStreamRead(audio.stream, audio.start, want, avi.audio.data, room, &got, &gotSamples);
    if (gotSamples <= 0 || got <= 0 || got > room) {
        LOG_print(LVL_WRN, "could not read audio at sample %d", static_cast<int>(audio.start));
        if (!audio.decompress)
            return 1;
        // A chunk beyond the buffer is passed over as sound that cannot be decoded.
        audio.start += count;
        *read += count;
        *own = count;
        return appendSound(audio, nullptr, static_cast<size_t>(silenceBytes(audio, count, need, need))) ? 1 : 0;
    }
    audio.start += gotSamples;
    audio.total += got;
    *bytes = got;
    *read += gotSamples;
    *own = gotSamples;
    return 1;
}

// Writes the PCM gathered for one chunk and starts the next.
int writeGathered(const AviAudio &audio, CVT_Request *request)
{
    const size_t bytes = avi.pcmBytes;
    avi.pcmBytes = 0;
    return CVT_writeAudioChunk(avi.output, avi.pcm.data, static_cast<int>(bytes), audio.convert, &avi.converted,
                               request);
}

// Writes the next half second at most of the silence before a late sound, in the
// output's format, where zeros are silence whatever the input's format.
int writeSilence(AviAudio &audio, CVT_Request *request)
{
    const int64_t half = static_cast<int64_t>(CVT_OUT_RATE / 2) * CVT_OUT_FRAME_BYTES;
    const size_t bytes = static_cast<size_t>(audio.silence < half ? audio.silence : half);
    audio.silence -= static_cast<int64_t>(bytes);
    if (!CVT_bufferReserve(&avi.pcm, bytes)) {
        LOG_print(LVL_ERR, "could not allocate audio buffer");
        return 0;
    }
    std::memset(avi.pcm.data, 0, bytes);
    return CVT_writeAudioChunk(avi.output, avi.pcm.data, static_cast<int>(bytes), false, &avi.converted, request);
}

// Writes the next chunk of the sound: the silence before a late sound, or the stored
// pieces of interval samples, decompressed, gathered and written as one; at the end
// of the stored sound the decoder's held-back tail goes with it. Returns 1, or 0 on
// failure.
int aviAudioChunk(AviAudio &audio, int cur, CVT_Request *request)
{
    if (audio.done)
        return 1;
    LOG_print(LVL_FLW, "adding audio, ( frame %d)", cur);
    if (audio.silence > 0)
        return writeSilence(audio, request);
    LOG_print(LVL_FLW, "audio sample interval= %d", audio.interval);
    // Gathering stops at about what one read of PCM holds; an absurd interval's rest
    // follows with the later chunks.
    LONG read = 0;
    while (read < audio.interval && avi.pcmBytes < CVT_MAX_AUDIO_READ) {
        LONG bytes = 0, samples = 0, own = 0;
        if (readStored(audio, audio.interval - read, &bytes, &samples, &own) == 0)
            return 0;
        if (samples <= 0) {
            audio.done = true;
            break;
        }
        read += samples;
        LOG_print(LVL_FLW, "start %d, samples %d, bytes %d total bytes %lld", static_cast<int>(audio.start),
                  static_cast<int>(samples), static_cast<int>(bytes), static_cast<long long>(audio.total));
        if (bytes <= 0)
            continue;
        const bool kept = audio.decompress ? decompressPiece(audio, avi.audio.data, bytes, own, false)
                                           : appendPcm(avi.audio.data, static_cast<size_t>(bytes));
        if (!kept)
            return 0;
    }
    if (audio.done && audio.decompress && !decompressPiece(audio, nullptr, 0, 0, true))
        return 0;
    return writeGathered(audio, request);
}

// Output bytes of silence before the sound: the time its stream header starts it
// after the video's first picture, never beyond the video's length. That picture is
// the output's first frame; it plays after the video's start by the decoder's reorder
// delay, and writers that keep B-frames in AVI (mencoder) start the sound with it.
int64_t leadSilence(PAVISTREAM video, const AviAudio &audio, double videoSeconds)
{
    AVISTREAMINFOA picture{};
    if (AVIStreamInfoA(video, &picture, sizeof picture) != 0 || audio.info.dwRate == 0)
        return 0;
    double lead = static_cast<double>(AVIStreamStart(audio.stream)) * audio.info.dwScale / audio.info.dwRate;
    if (picture.dwRate != 0) {
        const double firstPicture =
            static_cast<double>(AVIStreamStart(video)) + static_cast<double>(avi_first_picture_delay(avi.decoder));
        lead -= firstPicture * picture.dwScale / picture.dwRate;
    }
    if (!(lead > 0.0))
        return 0;
    if (lead > videoSeconds)
        lead = videoSeconds;
    return static_cast<int64_t>(lead * CVT_OUT_RATE) * CVT_OUT_FRAME_BYTES;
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
        // A driver for the tag that cannot take this format block (no block size, a
        // codec configuration it refuses) would decode nothing at all.
        if (CVT_acmFindDriver() != 0 || CVT_acmCanDecompress(format(), 16) != 0) {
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
    // Channel counts the chain cannot bring to stereo are refused as the WAV converter
    // refuses them; a rate it cannot take, or a refused build, cannot be converted.
    static const CVT_ChainTexts texts = {"Unsupported number of channels.", "Could not convert audio.",
                                         "Could not convert audio."};
    const int built = CVT_audioChainSetup(&CVT_videoChain, source, wf.nChannels, wf.nSamplesPerSec, texts, request);
    if (built < 0)
        return 0;
    // CVT_CHAIN_PASS: the formats agree closely enough (44150 Hz) that the audio passes unchanged.
    audio.convert = built == CVT_CHAIN_RUN;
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
int writeFrame(int cur, int frames, int spacing, AviAudio &audio, CVT_Request *request)
{
    const CVT_FrameSlot *slot = CVT_poolWait(avi.pool, cur - 1);
    if (!slot->ok) {
        LOG_print(LVL_ERR, "**could not compress frame %d", cur);
        return CVT_fail(request, "Could not encode video.");
    }
    if (AVF_addVideoFrame(avi.output, slot->jpeg.data, static_cast<int>(slot->jpeg.length)) != 0)
        return CVT_fail(request, "Video frame write error.", "**problem writing to MJPEG file");
    if (!avi.noAudio && CVT_audioChunkDue(cur, frames, spacing) && aviAudioChunk(audio, cur, request) == 0)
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
    if (!avi.noAudio)
        audio.silence = leadSilence(video, audio, frames / fps);

    avi.output = CVT_openVideoOutput(output, static_cast<int>(width), static_cast<int>(height), fps, !avi.noAudio,
                                     request);
    if (avi.output == nullptr)
        return 0;
    avi.pool = CVT_poolOpen(CVT_frameWorkers(), static_cast<int>(width),
                            static_cast<int>(height), bitsPerPixel);
    if (avi.pool == nullptr) {
        LOG_print(LVL_FLW, "could not allocate output buffer");
        return 0;
    }

    const int spacing = CVT_audioSpacing(fps);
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
            if (writeFrame(written + 1, frames, spacing, audio, request) == 0)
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
        if (writeFrame(written + 1, frames, spacing, audio, request) == 0)
            return 0;

    // The scheduled chunks may fall short of the stream: the rest follows the last frame.
    if (avi.noAudio)
        return 1;
    while (!audio.done)
        if (aviAudioChunk(audio, frames, request) == 0)
            return 0;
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
    CVT_bufferRelease(&avi.pcm);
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
