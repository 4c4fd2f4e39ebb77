// Uncompressed AIFF input of 8 or 16 bits to 16-bit signed stereo 44100 Hz PCM WAV,
// read, converted and written in one piece.
#include "engine/converters.h"

#include "common/logger.h"
#include "engine/wav_output.h"
#include "formats/aiff.h"

#include <cstdlib>

namespace {

// Everything a conversion opens or allocates, held until CVT_aiffCleanup (the buffer is
// released on the way when it has been written).
struct AiffState {
    aiffFILE input = {};
    unsigned char *audio = nullptr;
};

AiffState aiff;

// Bytes of sample data to read: the reader has bounded the frames by what the file holds.
int64_t sampleBytes(const aiffFILE &file)
{
    return static_cast<int64_t>(file.channels) * (file.bits / 8) * file.frames;
}

} // namespace

int CVT_aiffToWav(const char *input, const char *output, CVT_Request *request)
{
    // The cleanup of the last conversion has released these; nothing may leak if not.
    CVT_aiffCleanup();
    aiff.input.filename = input;
    const aiff_status status = aiff_read_open(&aiff.input);
    if (status != AIFF_OK) {
        if (status == AIFF_CANNOT_OPEN)
            LOG_print(LVL_ERR, "**could not open audiofile '%s'!", input);
        else
            aiff_print_status(status);
        aiff.input.fp = nullptr;
        aiff.input.filename = nullptr;
        return CVT_fail(request, "Could not open audiofile.");
    }
    aiff_print_info(&aiff.input);
    aiff.input.filename = nullptr; // the caller's string; the open stream is all that is kept

    if (aiff.input.bits != 8 && aiff.input.bits != 16) {
        LOG_print(LVL_FLW, "**bitsPerSample %d unsupported..", aiff.input.bits);
        return CVT_fail(request, "Invalid audio bits/sample.");
    }
    // Built also for stereo 44100 Hz 16-bit input, whose samples are big-endian.
    const int built = CVT_audioChainSetup(&CVT_audioChain, aiff.input.bits == 8 ? ACV_FMT_S8 : ACV_FMT_S16MSB,
                                          aiff.input.channels, static_cast<uint32_t>(aiff.input.samplerate),
                                          CVT_WAV_CHAIN_TEXTS, request);
    if (built < 0)
        return 0;
    const bool convert = built == 1;

    const int64_t bytes = sampleBytes(aiff.input);
    LOG_print(LVL_FLW, "WaveDataSize: %lld", static_cast<long long>(bytes));
    if (CVT_audioAllocSamples(&aiff.audio, bytes, convert, request) == 0)
        return 0;

    CVT_WavOutput out;
    if (CVT_wavCreate(&out, output, request) == 0)
        return 0;
    if (CVT_reportProgress(request, 20))
        return 0;
    int length = static_cast<int>(bytes);
    const size_t got = std::fread(aiff.audio, 1, static_cast<size_t>(length), aiff.input.fp);
    if (got < static_cast<size_t>(length)) {
        if (std::ferror(aiff.input.fp))
            return CVT_fail(request, "Problem reading audio.", "error reading the audio buffer!");
        // The file shrank since it was measured: what came, in whole frames.
        const size_t frameBytes = static_cast<size_t>(aiff.input.channels) * (aiff.input.bits / 8);
        length = static_cast<int>(got - got % frameBytes);
    }
    if (CVT_reportProgress(request, 60))
        return 0;

    if (CVT_audioWriteOut(&out, &aiff.audio, length, convert, request) == 0)
        return 0;
    CVT_reportProgress(request, 100);
    return 1;
}

int CVT_aiffCleanup()
{
    if (aiff.input.fp != nullptr)
        aiff_read_close(&aiff.input);
    std::free(aiff.audio);
    aiff = {};
    return 1;
}
