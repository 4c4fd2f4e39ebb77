// Uncompressed AIFF input of 8 or 16 bits to 16-bit signed stereo 44100 Hz PCM WAV,
// read, converted and written in one piece.
#include "engine/converters.h"

#include "common/logger.h"
#include "engine/wav_output.h"
#include "formats/aiff.h"

#include <sys/stat.h>

#include <cstdlib>

namespace {

// Held from the conversion until CVT_aiffCleanup (the buffer is released on the way
// when it has been written).
aiffFILE aiffInput = {};
unsigned char *aiffAudio = nullptr;

// The user's text, and the error log line that goes with it where there is one.
int fail(CVT_Request *request, const char *text, const char *log = nullptr)
{
    if (log != nullptr)
        LOG_print(LVL_ERR, "%s", log);
    CVT_setError(request, text);
    return 0;
}

// Bytes of sample data to read: what "COMM" declares, but no more than the stream still
// holds, in whole frames. A writer to a pipe cannot know the frame count and leaves a
// guess; a declared size is never made up with silence.
int64_t sampleBytes(const aiffFILE &file)
{
    const int64_t frameBytes = static_cast<int64_t>(file.channels) * (file.bits / 8);
    const int64_t declared = frameBytes * file.frames;
    struct stat st;
    const off_t at = ftello(file.fp);
    if (frameBytes <= 0 || fstat(fileno(file.fp), &st) != 0 || at < 0)
        return declared;
    const int64_t left = st.st_size > at ? static_cast<int64_t>(st.st_size) - at : 0;
    if (declared <= left)
        return declared;
    LOG_print(LVL_FLW, "**SSND holds %lld of %lld bytes", static_cast<long long>(left),
              static_cast<long long>(declared));
    return left / frameBytes * frameBytes;
}

struct Output {
    CVT_WavOutput file;
    ~Output() { CVT_wavAbandon(&file); }
};

} // namespace

int CVT_aiffToWav(const char *input, const char *output, CVT_Request *request)
{
    // The cleanup of the last conversion has released these; nothing may leak if not.
    CVT_aiffCleanup();
    aiffInput.filename = input;
    const aiff_status status = aiff_read_open(&aiffInput);
    if (status != AIFF_OK) {
        if (status == AIFF_CANNOT_OPEN)
            LOG_print(LVL_ERR, "**could not open audiofile '%s'!", input);
        else
            aiff_print_status(status);
        aiffInput.fp = nullptr;
        aiffInput.filename = nullptr;
        return fail(request, "Could not open audiofile.");
    }
    aiff_print_info(&aiffInput);
    aiffInput.filename = nullptr; // the caller's string; the open stream is all that is kept

    if (aiffInput.bits != 8 && aiffInput.bits != 16) {
        LOG_print(LVL_FLW, "**bitsPerSample %d unsupported..", aiffInput.bits);
        return fail(request, "Invalid audio bits/sample.");
    }
    // Built also for stereo 44100 Hz 16-bit input, whose samples are big-endian.
    const int built = CVT_audioBuildChain(aiffInput.bits == 8 ? ACV_FMT_S8 : ACV_FMT_S16MSB, aiffInput.channels,
                                          static_cast<uint32_t>(aiffInput.samplerate), request);
    if (built < 0)
        return 0;
    const bool convert = built == 1;

    const int64_t bytes = sampleBytes(aiffInput);
    LOG_print(LVL_FLW, "WaveDataSize: %lld", static_cast<long long>(bytes));
    const int64_t room = CVT_audioBufferBytes(bytes, convert);
    if (room < 0)
        return fail(request, "Audio file is too large.");
    aiffAudio = CVT_audioAlloc(room);
    if (aiffAudio == nullptr) {
        LOG_print(LVL_ERR, "**problem allocating audio buffer");
        return 0;
    }

    Output out;
    if (CVT_wavCreate(&out.file, output, request) == 0)
        return 0;
    if (CVT_reportProgress(request, 20))
        return 0;
    int length = static_cast<int>(bytes);
    const size_t got = std::fread(aiffAudio, 1, static_cast<size_t>(length), aiffInput.fp);
    if (got < static_cast<size_t>(length)) {
        if (std::ferror(aiffInput.fp))
            return fail(request, "Problem reading audio.", "error reading the audio buffer!");
        // The file shrank since it was measured: what came, in whole frames.
        const size_t frameBytes = static_cast<size_t>(aiffInput.channels) * (aiffInput.bits / 8);
        length = static_cast<int>(got - got % frameBytes);
    }
    if (CVT_reportProgress(request, 60))
        return 0;

    if (CVT_audioWriteOut(&out.file, &aiffAudio, length, convert, request) == 0)
        return 0;
    CVT_reportProgress(request, 100);
    return 1;
}

int CVT_aiffCleanup()
{
    if (aiffInput.fp != nullptr)
        aiff_read_close(&aiffInput);
    std::free(aiffAudio);
    aiffAudio = nullptr;
    return 1;
}
