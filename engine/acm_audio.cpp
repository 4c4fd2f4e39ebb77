#include "engine/acm_audio.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/logger.h"

int CVT_acmInitialised = 0;
int CVT_acmUnusable = 0;
WORD CVT_acmFormatTag = 0;
HACMDRIVERID CVT_acmDriverId = nullptr;
HACMDRIVER CVT_acmDriver = nullptr;

namespace {

// Version 3.50 or later, whatever the build.
const LONG MIN_VERSION_EXCLUSIVE = 0x0331FFFF;

// Bytes of a block or frame that a piece of sound ended inside are kept for the next
// piece; more than the largest block (64 KiB) is no frame's start, only its oldest
// bytes are dropped.
constexpr size_t MAX_KEPT = 1 << 16;
// Source bytes handed to the codec manager in one conversion: its sizes are DWORDs and
// the PCM of one piece stays well inside an int.
constexpr size_t MAX_PIECE = 1 << 24;
// PCM one stored chunk may give: far beyond any real chunk (a codec's packet is at most
// seconds of sound), so that a crafted one (AAC frames of silence, two bytes each,
// packed by the hundred thousand) is lost as a whole rather than gigabytes gathered.
constexpr size_t MAX_CHUNK_PCM = size_t(64) << 20;

// The stream of the sound being decompressed piece by piece, and what it keeps.
HACMSTREAM chunkStream = nullptr;
std::vector<BYTE> kept;

void closeChunkStream()
{
    if (chunkStream) {
        acmStreamClose(chunkStream, 0);
        chunkStream = nullptr;
    }
    kept.clear();
}

// Only one opened driver is kept: the one of the latest search.
void closeOpenedDriver()
{
    if (CVT_acmDriver) {
        acmDriverClose(CVT_acmDriver, 0);
        CVT_acmDriver = nullptr;
    }
}

const char *driverOpenError(MMRESULT rc)
{
    switch (rc) {
    case MMSYSERR_NOTENABLED: return "The driver is not enabled.";
    case MMSYSERR_INVALHANDLE: return "The specified handle is invalid.";
    case MMSYSERR_NOMEM: return "The system is unable to allocate resources.";
    case MMSYSERR_INVALFLAG: return "At least one flag is invalid.";
    case MMSYSERR_INVALPARAM: return "At least one parameter is invalid.";
    default: return nullptr;
    }
}

} // namespace

int CVT_acmInit()
{
    if (CVT_acmInitialised)
        return 0;
    if (!acmProbeLibrary()) {
        LOG_print(LVL_ERR, "could not load library");
        CVT_acmUnusable = 1;
        return -1;
    }
    DWORD version = acmGetVersion();
    LOG_print(LVL_FLW, "ACM Version number: %u.%.02u", unsigned(version >> 24), unsigned((version >> 16) & 0xFF));
    if (static_cast<LONG>(version) > MIN_VERSION_EXCLUSIVE) {
        CVT_acmInitialised = 1;
        return 0;
    }
    LOG_print(LVL_ERR, "invalid ACM version");
    CVT_acmUnusable = 1;
    return -1;
}

int CVT_acmClose()
{
    closeChunkStream();
    closeOpenedDriver();
    CVT_acmDriverId = nullptr;
    return 0;
}

void CVT_acmReset()
{
    // The stream is no search state: it is released by every cleanup.
    closeChunkStream();
    if (!CVT_acmInitialised)
        return;
    LOG_print(LVL_FLW, "resetting ACM globals");
    CVT_acmInitialised = 0;
    CVT_acmFormatTag = 0;
    CVT_acmDriverId = nullptr;
    closeOpenedDriver();
}

BOOL CVT_acmDriverCallback(HACMDRIVERID hadid, DWORD_PTR dwInstance, DWORD fdwSupport)
{
    if (!(fdwSupport & ACMDRIVERDETAILS_SUPPORTF_CODEC))
        return TRUE;
    ACMDRIVERDETAILSA details;
    memset(&details, 0, sizeof details);
    details.cbStruct = sizeof details;
    acmDriverDetailsA(hadid, &details, 0);

    HACMDRIVER had = nullptr;
    MMRESULT rc = acmDriverOpen(&had, hadid, 0);
    if (rc != MMSYSERR_NOERROR) {
        if (const char *text = driverOpenError(rc))
            LOG_print(LVL_ERR, "%s", text);
        return TRUE;
    }
    LOG_print(LVL_FLW, "%s", details.szLongName);

    BOOL goOn = TRUE;
    for (DWORD i = 0; i < details.cFormatTags; ++i) {
        ACMFORMATTAGDETAILSA tag;
        memset(&tag, 0, sizeof tag);
        tag.cbStruct = sizeof tag;
        tag.dwFormatTagIndex = i;
        if (acmFormatTagDetailsA(had, &tag, ACM_FORMATTAGDETAILSF_INDEX) != MMSYSERR_NOERROR)
            continue;
        if (tag.dwFormatTag != CVT_acmFormatTag)
            continue;
        if (!(fdwSupport & ACMDRIVERDETAILS_SUPPORTF_DISABLED)) {
            LOG_print(LVL_FLW, ">>capable codec: %s", details.szLongName);
            CVT_acmDriverId = hadid;
            goOn = FALSE;
            break;
        }
        LOG_print(LVL_FLW, ">>capable codec: %s is disabled", details.szLongName);
        CVT_acmDriverId = nullptr;
    }
    // The handle served only the tag query.
    acmDriverClose(had, 0);
    return goOn;
}

int CVT_acmFindDriver()
{
    closeChunkStream();
    CVT_acmDriverId = nullptr;
    closeOpenedDriver();
    if (acmDriverEnum(CVT_acmDriverCallback, 0, ACM_DRIVERENUMF_DISABLED) != MMSYSERR_NOERROR)
        return -1;
    if (!CVT_acmDriverId) {
        LOG_print(LVL_FLW, "Unable to locate the required audio driver");
        return -1;
    }
    if (acmDriverOpen(&CVT_acmDriver, CVT_acmDriverId, 0) != MMSYSERR_NOERROR) {
        CVT_acmDriver = nullptr;
        LOG_print(LVL_ERR, "**could not open ACM driver");
        return -1;
    }
    if (acmDriverPriority(CVT_acmDriverId, 0, 0) != MMSYSERR_NOERROR) {
        LOG_print(LVL_ERR, "**could not set driver priority");
        return -1;
    }
    return 0;
}

namespace {

bool validArguments(const WAVEFORMATEX *srcFormat, const BYTE *data, int srcLength, void **output,
                    const int *destLength, const int *srcBytesUsed)
{
    return srcFormat && output && destLength && srcBytesUsed && srcLength >= 0 && (data || srcLength == 0);
}

void logSource(const WAVEFORMATEX *srcFormat)
{
    LOG_print(LVL_FLW, "fmt %d,chan %d,samp/sec %d,bits/samp %d,bytes/sec %d,cbSize %d,bAlign %d",
              srcFormat->wFormatTag, srcFormat->nChannels, int(srcFormat->nSamplesPerSec), srcFormat->wBitsPerSample,
              int(srcFormat->nAvgBytesPerSec), srcFormat->cbSize, srcFormat->nBlockAlign);
}

// PCM of the source's channels and rate with destBits bits per sample.
WAVEFORMATEX pcmFormat(const WAVEFORMATEX *srcFormat, WORD destBits)
{
    WAVEFORMATEX dst;
    memset(&dst, 0, sizeof dst);
    dst.wFormatTag = WAVE_FORMAT_PCM;
    dst.nChannels = srcFormat->nChannels;
    dst.nSamplesPerSec = srcFormat->nSamplesPerSec;
    dst.wBitsPerSample = destBits;
    dst.cbSize = 0;
    dst.nBlockAlign = WORD(dst.nChannels * destBits / 8);
    dst.nAvgBytesPerSec = DWORD(dst.nBlockAlign) * dst.nSamplesPerSec;
    return dst;
}

int openStream(const WAVEFORMATEX *srcFormat, const WAVEFORMATEX &dst, HACMSTREAM *stream)
{
    *stream = nullptr;
    MMRESULT rc = acmStreamOpen(stream, CVT_acmDriver, srcFormat, &dst, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME);
    if (rc == MMSYSERR_NOERROR)
        return 0;
    *stream = nullptr;
    if (rc == MMSYSERR_INVALPARAM)
        LOG_print(LVL_ERR, "**Invalid parameters passed");
    else if (rc == ACMERR_NOTPOSSIBLE)
        LOG_print(LVL_ERR, "**No capable ACM filter found");
    else
        LOG_print(LVL_ERR, "**Error opening ACM decoding stream!");
    LOG_print(LVL_ERR, "**could not open stream");
    return -1;
}

// One conversion of length source bytes on the stream, its PCM put at *output + at.
// The buffer (capacity bytes, or none) is allocated or grown to what the codec
// manager asks for, never overrun. Returns 0 with *produced, *used and *full (the
// destination was filled, more may be waiting), or -1 after logging the failing step.
int convertOnce(HACMSTREAM stream, const BYTE *src, DWORD length, DWORD flags, void **output, size_t *capacity,
                size_t at, DWORD *produced, DWORD *used, bool *full)
{
    DWORD size = 0;
    if (acmStreamSize(stream, length, &size, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR) {
        LOG_print(LVL_FLW, "could not set stream size");
        return -1;
    }
    if (!*output || *capacity < at + size) {
        if (!*output)
            LOG_print(LVL_FLW, "converted buffer size %d", int(size));
        // Grown at least twofold behind PCM already there, so that the rounds of a
        // long sound do not copy it over and over.
        size_t want = at + size ? at + size : 1;
        if (at > 0 && want < 2 * *capacity)
            want = 2 * *capacity;
        void *grown = realloc(*output, want);
        if (!grown) {
            LOG_print(LVL_ERR, "problem creating output buffer.");
            return -1;
        }
        *output = grown;
        *capacity = want;
    }
    ACMSTREAMHEADER header;
    memset(&header, 0, sizeof header);
    header.cbStruct = sizeof header;
    header.pbSrc = const_cast<BYTE *>(src);
    header.cbSrcLength = length;
    header.pbDst = static_cast<BYTE *>(*output) + at;
    // All the room there is, which the growth may have made more than was asked.
    const size_t room = *capacity - at;
    header.cbDstLength = room > size_t(INT32_MAX) ? DWORD(INT32_MAX) : DWORD(room);
    if (acmStreamPrepareHeader(stream, &header, 0) != MMSYSERR_NOERROR) {
        LOG_print(LVL_ERR, "could not prepare header");
        return -1;
    }
    if (acmStreamConvert(stream, &header, flags) != MMSYSERR_NOERROR) {
        LOG_print(LVL_ERR, "could not convert stream");
        acmStreamUnprepareHeader(stream, &header, 0);
        return -1;
    }
    if (acmStreamUnprepareHeader(stream, &header, 0) != MMSYSERR_NOERROR) {
        LOG_print(LVL_ERR, "could not unprepare header");
        return -1;
    }
    *produced = header.cbDstLengthUsed;
    *used = header.cbSrcLengthUsed;
    *full = header.cbDstLengthUsed >= header.cbDstLength;
    return 0;
}

// Converts all of length source bytes on the stream into *output from byte 0: rounds
// go on with the source left over while the destination came back full (the decoder
// held more PCM than the codec manager's size asked room for) or while source was
// taken. last: the decoder gives up what it holds back. stored: the source is one
// stored chunk, for a codec without blocks one packet (a WAV file's data is frames
// back to back). 0 with *total PCM bytes and *used source bytes (whole blocks only; a
// partial one is left), or -1.
int convertAll(HACMSTREAM stream, const BYTE *src, size_t length, bool last, bool stored, void **output,
               size_t *capacity, size_t *total, size_t *used)
{
    const DWORD aligned = stored ? DWORD(ACM_STREAMCONVERTF_BLOCKALIGN) : 0;
    const DWORD flags = aligned | (last ? ACM_STREAMCONVERTF_END : 0);
    *total = 0;
    *used = 0;
    for (;;) {
        const size_t left = length - *used;
        const DWORD piece = left > MAX_PIECE ? DWORD(MAX_PIECE) : DWORD(left);
        DWORD produced = 0, took = 0;
        bool full = false;
        // The end of the sound is told with its last piece only.
        const DWORD now = piece == left ? flags : aligned;
        if (convertOnce(stream, src ? src + *used : nullptr, piece, now, output, capacity, *total, &produced, &took,
                        &full) != 0)
            return -1;
        *total += produced;
        *used += took;
        if (*total > (stored ? MAX_CHUNK_PCM : size_t(INT32_MAX)))
            return -1;
        if (produced == 0 && took == 0)
            return 0; // nothing moved: nothing more will
        if (!full && (took == 0 || *used >= length))
            return 0;
        if (!full && took < piece && piece == left)
            return 0; // a partial block is all that is left
    }
}

} // namespace

int CVT_acmCanDecompress(const WAVEFORMATEX *srcFormat, WORD destBits)
{
    if (!srcFormat)
        return -1;
    const WAVEFORMATEX dst = pcmFormat(srcFormat, destBits);
    return acmStreamOpen(nullptr, CVT_acmDriver, srcFormat, &dst, nullptr, 0, 0,
                         ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_NONREALTIME) == MMSYSERR_NOERROR
               ? 0
               : -1;
}

int CVT_acmDecompress(const WAVEFORMATEX *srcFormat, BYTE *data, int srcLength, void **output, int *destLength,
                      int *srcBytesUsed, WORD destBits)
{
    if (!validArguments(srcFormat, data, srcLength, output, destLength, srcBytesUsed))
        return -1;
    logSource(srcFormat);
    const WAVEFORMATEX dst = pcmFormat(srcFormat, destBits);
    LOG_print(LVL_FLW, "srcLen %d, destLen %d, srcBytesUsed %d, destBps %d", srcLength, *destLength, *srcBytesUsed,
              destBits);

    // On every failure nothing counts as decoded: the buffer's bytes are not PCM.
    size_t capacity = *output && *destLength > 0 ? size_t(*destLength) : 0;
    *destLength = 0;
    *srcBytesUsed = 0;

    HACMSTREAM stream = nullptr;
    if (openStream(srcFormat, dst, &stream) != 0)
        return -1;
    // The whole sound in one piece: the decoder is flushed at its end, so that the
    // frames it holds back (AC-3's last, a codec's delay) are not lost.
    size_t total = 0, used = 0;
    int result = convertAll(stream, data, size_t(srcLength), true, false, output, &capacity, &total, &used);
    if (acmStreamClose(stream, 0) != MMSYSERR_NOERROR) {
        LOG_print(LVL_ERR, "could not close stream");
        result = -1;
    }
    if (result == 0) {
        *destLength = int(total);
        *srcBytesUsed = int(used);
    }
    return result;
}

int CVT_acmDecompressChunk(const WAVEFORMATEX *srcFormat, const BYTE *data, int srcLength, void **output,
                           int *destLength, int *srcBytesUsed, WORD destBits, bool last)
{
    if (!validArguments(srcFormat, data, srcLength, output, destLength, srcBytesUsed))
        return -1;
    LOG_print(LVL_FLW, "srcLen %d, destLen %d, srcBytesUsed %d, destBps %d", srcLength, *destLength, *srcBytesUsed,
              destBits);
    size_t capacity = *output && *destLength > 0 ? size_t(*destLength) : 0;
    *destLength = 0;
    *srcBytesUsed = 0;
    // The end of a sound that never began: nothing is held back.
    if (!chunkStream && last && srcLength == 0)
        return 0;
    if (!chunkStream) {
        logSource(srcFormat);
        if (openStream(srcFormat, pcmFormat(srcFormat, destBits), &chunkStream) != 0) {
            closeChunkStream();
            return -1;
        }
    }

    // What the last piece ended inside comes first.
    if (srcLength > 0)
        kept.insert(kept.end(), data, data + srcLength);
    size_t total = 0, used = 0;
    if (convertAll(chunkStream, kept.data(), kept.size(), last, true, output, &capacity, &total, &used) != 0) {
        // Everything the stream held goes with it: the caller stands silence in for it.
        *srcBytesUsed = kept.size() > size_t(INT32_MAX) ? INT32_MAX : int(kept.size());
        closeChunkStream();
        return -1;
    }
    kept.erase(kept.begin(), kept.begin() + std::ptrdiff_t(used));
    if (kept.size() > MAX_KEPT)
        kept.erase(kept.begin(), kept.end() - std::ptrdiff_t(MAX_KEPT));
    if (last)
        closeChunkStream();
    *destLength = int(total);
    *srcBytesUsed = int(used);
    return 0;
}
