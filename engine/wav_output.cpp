/*
 * Writes the 16-bit stereo 44100 Hz WAV output in three steps: a placeholder header at creation,
 * sample bytes appended with a running count, then the real header written over offset 0 and the
 * close. Every write failure goes through writeFailed, which closes the file and sets the user's
 * text. CVT_audioWriteOut runs CVT_audioChain in place, reports 80, writes, frees the buffer and
 * finishes.
 */
#include "engine/wav_output.h"

#include "common/logger.h"
#include "formats/riff_writer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

ACV_Chain CVT_audioChain;

namespace {

const char WRITE_FAILED[] = "Could not write to output.";

// Buffers from this size on are worth backing with huge pages.
constexpr int64_t HUGE_BUFFER = 8 << 20;

int writeFailed(CVT_WavOutput *out, CVT_Request *request)
{
    LOG_print(LVL_ERR, "**could not write output");
    CVT_wavAbandon(out);
    CVT_setError(request, WRITE_FAILED);
    return 0;
}

} // namespace

void CVT_wavHeader(unsigned char header[CVT_WAV_HEADER_SIZE], uint32_t dataSize, bool placeholder)
{
    const unsigned blockAlign = CVT_WAV_OUT_CHANNELS * CVT_WAV_OUT_BITS / 8;
    riff_putTag(header + CVT_WAV_RIFF_ID, "RIFF");
    // The RIFF size counts everything after its own 8 bytes, so 1000 data bytes give 1036.
    riff_put32(header + CVT_WAV_RIFF_SIZE, placeholder ? 0 : dataSize + (CVT_WAV_HEADER_SIZE - 8));
    riff_putTag(header + CVT_WAV_FORM_TYPE, "WAVE");
    riff_putTag(header + CVT_WAV_FMT_ID, "fmt ");
    riff_put32(header + CVT_WAV_FMT_SIZE, 16);
    riff_put16(header + CVT_WAV_FORMAT_TAG, 1);
    riff_put16(header + CVT_WAV_CHANNELS, placeholder ? 0 : CVT_WAV_OUT_CHANNELS);
    riff_put32(header + CVT_WAV_RATE, placeholder ? 0 : CVT_WAV_OUT_RATE);
    // blockAlign is 2 channels times 2 bytes, which is 4, so the byte rate is 176400.
    riff_put32(header + CVT_WAV_BYTE_RATE, placeholder ? 0 : CVT_WAV_OUT_RATE * blockAlign);
    riff_put16(header + CVT_WAV_BLOCK_ALIGN, placeholder ? 0 : blockAlign);
    riff_put16(header + CVT_WAV_BITS, placeholder ? 0 : CVT_WAV_OUT_BITS);
    riff_putTag(header + CVT_WAV_DATA_ID, "data");
    riff_put32(header + CVT_WAV_DATA_SIZE, placeholder ? 0 : dataSize);
}

int CVT_wavCreate(CVT_WavOutput *out, const char *path, CVT_Request *request)
{
    out->dataBytes = 0;
    out->fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out->fd < 0) {
        LOG_print(LVL_ERR, "**can't open %s", path);
        CVT_setError(request, "Problem opening output file.");
        return 0;
    }
    LOG_print(LVL_FLW, "setting WAV file parameters");
    unsigned char header[CVT_WAV_HEADER_SIZE];
    // A file left unfinished keeps this header, in which the sizes, the channel count and the rate
    // are all 0.
    CVT_wavHeader(header, 0, true);
    if (!riff_writeAll(out->fd, header, sizeof header))
        return writeFailed(out, request);
    return 1;
}

int CVT_wavWrite(CVT_WavOutput *out, const void *data, size_t bytes, CVT_Request *request)
{
    // The limit is checked in 64 bits before the write, so the count that Finish narrows to
    // uint32_t never exceeds CVT_WAV_MAX_DATA.
    if (static_cast<uint64_t>(out->dataBytes) + bytes > static_cast<uint64_t>(CVT_WAV_MAX_DATA) ||
        !riff_writeAll(out->fd, data, bytes))
        return writeFailed(out, request);
    out->dataBytes += static_cast<int64_t>(bytes);
    return 1;
}

int CVT_wavFinish(CVT_WavOutput *out, CVT_Request *request)
{
    unsigned char header[CVT_WAV_HEADER_SIZE];
    // dataBytes is at most CVT_WAV_MAX_DATA, so both the cast and the RIFF size (the data size
    // plus 36) fit in 32 bits.
    CVT_wavHeader(header, static_cast<uint32_t>(out->dataBytes), false);
    if (::lseek(out->fd, 0, SEEK_SET) != 0 || !riff_writeAll(out->fd, header, sizeof header))
        return writeFailed(out, request);
    // The close is where a file system that defers its writes reports a failure.
    const int closed = ::close(out->fd);
    // fd is cleared even after a failed close, so the destructor does not close the descriptor a
    // second time.
    out->fd = -1;
    if (closed != 0) {
        LOG_print(LVL_ERR, "**could not close output");
        CVT_setError(request, WRITE_FAILED);
        return 0;
    }
    return 1;
}

void CVT_wavAbandon(CVT_WavOutput *out)
{
    if (out->fd >= 0)
        ::close(out->fd);
    out->fd = -1;
}

CVT_WavOutput::~CVT_WavOutput()
{
    CVT_wavAbandon(this);
}

const CVT_ChainTexts CVT_WAV_CHAIN_TEXTS = {"Unsupported number of channels.", "Unsupported sample rate.",
                                           "Could not convert audio."};

int64_t CVT_audioBufferBytes(int64_t length, bool convert)
{
    // Negative or oversized lengths are refused first. The division test keeps length times factor
    // within CVT_WAV_MAX_DATA: with a factor of 4, any length above 536870911 gives -1.
    if (length < 0 || length > CVT_WAV_MAX_DATA)
        return -1;
    const int64_t factor = convert ? CVT_audioChain.buffer_factor : 1;
    if (factor < 1 || length > CVT_WAV_MAX_DATA / factor)
        return -1;
    const int64_t bytes = riff_paddedSize(static_cast<uint64_t>(length * factor));
    // riff_paddedSize rounds up to even. An empty length still gets 2 bytes, so the buffer is
    // never zero-sized.
    return bytes < 2 ? 2 : bytes;
}

unsigned char *CVT_audioAlloc(int64_t bytes)
{
    auto *buffer = static_cast<unsigned char *>(std::calloc(static_cast<size_t>(bytes), 1));
    // Minutes of sound fill the buffer page by page on its first touch: huge pages
    // take most of that work away. Only advice; nothing depends on it.
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    if (buffer != nullptr && bytes >= HUGE_BUFFER) {
        // madvise needs a page-aligned start, so the address is rounded down to its page and the
        // length is extended to reach the buffer's end.
        const uintptr_t start = reinterpret_cast<uintptr_t>(buffer) & ~(page - 1);
        madvise(reinterpret_cast<void *>(start), reinterpret_cast<uintptr_t>(buffer) + bytes - start,
                MADV_HUGEPAGE);
    }
    return buffer;
}

int CVT_audioAllocSamples(unsigned char **audio, int64_t length, bool convert, CVT_Request *request)
{
    const int64_t room = CVT_audioBufferBytes(length, convert);
    if (room < 0)
        return CVT_fail(request, "Audio file is too large.");
    *audio = CVT_audioAlloc(room);
    if (*audio == nullptr) {
        LOG_print(LVL_ERR, "**problem allocating audio buffer");
        return 0;
    }
    return 1;
}

int CVT_audioWriteOut(CVT_WavOutput *out, unsigned char **audio, int length, bool convert,
                      CVT_Request *request)
{
    if (convert) {
        LOG_print(LVL_FLW, "converted buffLen %lld", static_cast<long long>(CVT_audioBufferBytes(length, true)));
        // The chain works in place on *audio, which CVT_audioAllocSamples sized for the chain's
        // factor. The pointer is cleared afterwards, so the global chain keeps no reference to the
        // buffer freed below.
        CVT_audioChain.buffer = *audio;
        CVT_audioChain.length = length;
        const int result = ACV_apply_filters(&CVT_audioChain);
        CVT_audioChain.buffer = nullptr;
        if (result != 0) {
            LOG_print(LVL_ERR, "**problem converting audio buffer");
            CVT_setError(request, "Problem converting audio.");
            return 0;
        }
        length = CVT_audioChain.out_length;
        // The buffer is sized for an even length; the pad byte must not carry stale data.
        if (length & 1)
            (*audio)[length++] = 0;
    }
    // A cancel here returns with *audio still allocated for the caller to release and the file
    // still open for the output's destructor.
    if (CVT_reportProgress(request, 80))
        return 0;
    if (length != 0) {
        LOG_print(LVL_FLW, "writing %d audio bytes", length);
        if (CVT_wavWrite(out, *audio, static_cast<size_t>(length), request) == 0)
            return 0;
    }
    // *audio is cleared so that a later release by the caller frees nothing twice.
    std::free(*audio);
    *audio = nullptr;
    return CVT_wavFinish(out, request);
}
