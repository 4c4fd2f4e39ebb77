// WAV input of any format the chain or a codec driver takes, to 16-bit signed stereo
// 44100 Hz PCM WAV, read, converted and written in one piece.
#include "engine/converters.h"

#include "common/logger.h"
#include "engine/acm_audio.h"
#include "engine/wav_output.h"
#include "engine/wave_format.h"
#include "formats/riff_reader.h"
#include "platform/mmio.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Everything a conversion allocates, held until CVT_wavCleanup (or released on the way
// when spent).
struct WavState {
    unsigned char *audio = nullptr;  // the sample data, later decompressed or converted
    void *decompressed = nullptr;    // what the codec driver delivered
    unsigned char *format = nullptr; // the input's "fmt " chunk, at least 18 bytes
};

WavState wav;

// Largest format block worth reading: the record and the most extra bytes it can announce.
constexpr DWORD MAX_FORMAT_BLOCK = sizeof(WAVEFORMATEX) + 0xFFFF;

void releaseAll()
{
    std::free(wav.audio);
    std::free(wav.decompressed);
    std::free(wav.format);
    wav = {};
}

// The input and the output are closed on every way out of the conversion.
struct Files {
    HMMIO input = nullptr;
    CVT_WavOutput output;
    ~Files()
    {
        if (input != nullptr)
            mmioClose(input, 0);
    }
};

// Reads the "fmt " chunk into wav.format: zero-filled, at least the 18-byte record, and
// never announcing more extra bytes than the chunk holds.
bool readFormat(HMMIO input, const MMCKINFO &chunk)
{
    const DWORD stored = chunk.cksize < MAX_FORMAT_BLOCK ? chunk.cksize : MAX_FORMAT_BLOCK;
    const DWORD size = stored > sizeof(WAVEFORMATEX) ? stored : sizeof(WAVEFORMATEX);
    wav.format = static_cast<unsigned char *>(std::calloc(size, 1));
    if (wav.format == nullptr)
        return false;
    if (mmioRead(input, reinterpret_cast<char *>(wav.format), static_cast<LONG>(stored)) == -1) {
        LOG_print(LVL_ERR, "error reading the fmt chunk!");
        return false;
    }
    auto *format = reinterpret_cast<WAVEFORMATEX *>(wav.format);
    const DWORD room = size - sizeof(WAVEFORMATEX);
    if (format->cbSize > room)
        format->cbSize = static_cast<WORD>(room);
    // What matters is the format inside an extensible block.
    format->wFormatTag = CVT_waveFormatTag(wav.format, sizeof(WAVEFORMATEX) + format->cbSize);
    return true;
}

// Finds the chunk id inside the "WAVE" chunk, searching from the current position.
bool findChunk(HMMIO input, MMCKINFO *chunk, const MMCKINFO &riff, FOURCC id)
{
    *chunk = MMCKINFO{};
    chunk->ckid = id;
    return mmioDescend(input, chunk, &riff, MMIO_FINDCHUNK) == 0;
}

// Bytes of the "data" chunk. One that declares none and is not followed by a walk of
// whole chunks to the end of the file is a writer's placeholder (mpg123 writing to a
// pipe leaves it 0 and the sound behind it): it reaches the file's end.
DWORD dataBytes(HMMIO input, const MMCKINFO &data)
{
    if (data.cksize != 0)
        return data.cksize;
    const LONG end = mmioSeek(input, 0, SEEK_END);
    int64_t pos = data.dwDataOffset;
    if (end <= pos)
        return 0;
    while (pos < end) {
        unsigned char header[8];
        if (mmioSeek(input, static_cast<LONG>(pos), SEEK_SET) == -1 ||
            mmioRead(input, reinterpret_cast<char *>(header), 8) != 8 ||
            !std::all_of(header, header + 4, [](unsigned char c) { return c >= 0x20 && c < 0x7F; }))
            return static_cast<DWORD>(end - data.dwDataOffset);
        const int64_t size = riff_get32(header + 4);
        if (size > end - pos - 8)
            return static_cast<DWORD>(end - data.dwDataOffset);
        pos += 8 + size + (size & 1);
    }
    return 0;
}

} // namespace

int CVT_wavToWav(const char *input, const char *output, CVT_Request *request)
{
    // The cleanup of the last conversion has released these; nothing may leak if not.
    releaseAll();
    if (CVT_acmUnusable)
        return CVT_fail(request, "Audio Compression Manager error.");

    Files files;
    files.input = mmioOpenA(input, nullptr, MMIO_ALLOCBUF | MMIO_READ);
    if (files.input == nullptr)
        return CVT_fail(request, "Could not open audiofile.");

    MMCKINFO riff{};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    if (mmioDescend(files.input, &riff, nullptr, MMIO_FINDRIFF) != 0)
        return CVT_fail(request, "Not a WAV audio file.", "This file doesn't contain a WAVE!");
    MMCKINFO fmt;
    if (!findChunk(files.input, &fmt, riff, mmioFOURCC('f', 'm', 't', ' ')))
        return CVT_fail(request, "Problem reading file.", "Required fmt chunk was not found!");
    if (!readFormat(files.input, fmt))
        return wav.format == nullptr ? 0 : CVT_fail(request, "Problem reading file format.");
    mmioAscend(files.input, &fmt, 0);
    // "data" may come before "fmt ": search again from just behind the form type.
    if (mmioSeek(files.input, static_cast<LONG>(riff.dwDataOffset + 4), SEEK_SET) == -1)
        return CVT_fail(request, "Problem reading audio data.", "error finding the data chunk!");
    MMCKINFO data;
    if (!findChunk(files.input, &data, riff, mmioFOURCC('d', 'a', 't', 'a')))
        return CVT_fail(request, "Problem reading audio data.", "error reading the data chunk!");

    const WAVEFORMATEX *format = reinterpret_cast<const WAVEFORMATEX *>(wav.format);
    // The sound is what the file holds of the chunk (its size is cut to that), never its
    // pad byte; PCM ends on the last whole sample frame.
    int64_t stored = static_cast<int64_t>(dataBytes(files.input, data));
    if (mmioSeek(files.input, static_cast<LONG>(data.dwDataOffset), SEEK_SET) == -1)
        return CVT_fail(request, "Problem reading audio data.", "error reading the data chunk!");
    const int64_t frameBytes = static_cast<int64_t>(format->nChannels) * (format->wBitsPerSample / 8);
    if (format->wFormatTag == WAVE_FORMAT_PCM && frameBytes > 0)
        stored -= stored % frameBytes;
    LOG_print(LVL_FLW, "size: %u Format: 0x%x bbs: %u chans: %d rate: %u Hz", static_cast<unsigned>(stored),
              format->wFormatTag, format->wBitsPerSample, format->nChannels,
              static_cast<unsigned>(format->nSamplesPerSec));
    if (stored > CVT_WAV_MAX_DATA)
        return CVT_fail(request, "Audio file is too large.");
    int length = static_cast<int>(stored);

    const bool decompress = format->wFormatTag != WAVE_FORMAT_PCM;
    unsigned bits = format->wBitsPerSample;
    if (decompress) {
        CVT_acmFormatTag = format->wFormatTag;
        if (CVT_acmFindDriver() != 0) {
            LOG_print(LVL_FLW, "input AVI audio is not supported!");
            return CVT_fail(request, "Audio type is not supported.");
        }
        LOG_print(LVL_FLW, "audio will be decompressed");
        bits = 16;
    }
    LOG_print(LVL_FLW, "bitsPerSample: %d", static_cast<int>(bits));

    bool convert = false;
    if (format->nChannels != CVT_WAV_OUT_CHANNELS || format->nSamplesPerSec != CVT_WAV_OUT_RATE ||
        bits != CVT_WAV_OUT_BITS) {
        if (bits != 8 && bits != 16) {
            LOG_print(LVL_FLW, "**bitsPerSample %d unsupported..", static_cast<int>(bits));
            return CVT_fail(request, "Invalid audio bits/sample.");
        }
        const int built = CVT_audioChainSetup(&CVT_audioChain, bits == 8 ? ACV_FMT_U8 : ACV_FMT_S16LSB,
                                              format->nChannels, format->nSamplesPerSec, CVT_WAV_CHAIN_TEXTS,
                                              request);
        if (built < 0)
            return 0;
        convert = built == 1;
    }

    // PCM is read straight into a buffer that the chain can work in.
    if (CVT_audioAllocSamples(&wav.audio, length, convert && !decompress, request) == 0)
        return 0;
    if (CVT_wavCreate(&files.output, output, request) == 0)
        return 0;
    const LONG got = mmioRead(files.input, reinterpret_cast<char *>(wav.audio), length);
    if (got == -1)
        return CVT_fail(request, "Problem reading audio.", "error reading the audio buffer!");
    // A file that shrank since it was opened gives less; nothing is made up for it.
    if (got < length)
        length = format->wFormatTag == WAVE_FORMAT_PCM && frameBytes > 0 ? static_cast<int>(got - got % frameBytes)
                                                                         : static_cast<int>(got);
    if (CVT_reportProgress(request, 20))
        return 0;

    if (decompress) {
        int destLength = 0, used = 0;
        if (CVT_acmDecompress(format, wav.audio, length, &wav.decompressed, &destLength, &used, 16) != 0 ||
            wav.decompressed == nullptr || destLength < 0)
            return CVT_fail(request, "Could not decompress audio.", "**Could not convert..");
        // Sound that decodes to none is no conversion: a file of no sound is not its result.
        if (destLength == 0 && length > 0)
            return CVT_fail(request, "Could not decompress audio.", "**no sound decoded");
        LOG_print(LVL_FLW, "destSize %d bytesUsed %d", destLength, used);
        LOG_print(LVL_FLW, "copying decompressed buffer");
        const int64_t pcmRoom = CVT_audioBufferBytes(destLength, convert);
        if (pcmRoom < 0)
            return CVT_fail(request, "Audio file is too large.");
        unsigned char *pcm = CVT_audioAlloc(pcmRoom);
        if (pcm == nullptr)
            return 0;
        std::memcpy(pcm, wav.decompressed, static_cast<size_t>(destLength));
        std::free(wav.audio);
        wav.audio = pcm;
        length = destLength;
        std::free(wav.decompressed);
        wav.decompressed = nullptr;
    }
    if (CVT_reportProgress(request, 60))
        return 0;

    if (CVT_audioWriteOut(&files.output, &wav.audio, length, convert, request) == 0)
        return 0;
    mmioClose(files.input, 0);
    files.input = nullptr;
    CVT_reportProgress(request, 100);
    return 1;
}

int CVT_wavCleanup()
{
    releaseAll();
    CVT_acmReset();
    return 1;
}
