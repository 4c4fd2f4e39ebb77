#include "engine/acm_audio.h"

#include <cstdlib>
#include <cstring>

#include "common/logger.h"

int CVT_acmInitialised = 0;
int CVT_acmUnusable = 0;
WORD CVT_acmFormatTag = 0;
HACMDRIVERID CVT_acmDriverId = nullptr;
HACMDRIVER CVT_acmDriver = nullptr;

namespace {

// Version 3.50 or later, whatever the build.
const LONG MIN_VERSION_EXCLUSIVE = 0x0331FFFF;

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
    closeOpenedDriver();
    CVT_acmDriverId = nullptr;
    return 0;
}

void CVT_acmReset()
{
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

int CVT_acmDecompress(const WAVEFORMATEX *srcFormat, BYTE *data, int srcLength, void **output, int *destLength,
                      int *srcBytesUsed, WORD destBits)
{
    if (!srcFormat || !output || !destLength || !srcBytesUsed || srcLength < 0 || (!data && srcLength > 0))
        return -1;
    LOG_print(LVL_FLW, "fmt %d,chan %d,samp/sec %d,bits/samp %d,bytes/sec %d,cbSize %d,bAlign %d",
              srcFormat->wFormatTag, srcFormat->nChannels, int(srcFormat->nSamplesPerSec), srcFormat->wBitsPerSample,
              int(srcFormat->nAvgBytesPerSec), srcFormat->cbSize, srcFormat->nBlockAlign);

    WAVEFORMATEX dst;
    memset(&dst, 0, sizeof dst);
    dst.wFormatTag = WAVE_FORMAT_PCM;
    dst.nChannels = srcFormat->nChannels;
    dst.nSamplesPerSec = srcFormat->nSamplesPerSec;
    dst.wBitsPerSample = destBits;
    dst.cbSize = 0;
    dst.nBlockAlign = WORD(dst.nChannels * destBits / 8);
    dst.nAvgBytesPerSec = DWORD(dst.nBlockAlign) * dst.nSamplesPerSec;

    LOG_print(LVL_FLW, "srcLen %d, destLen %d, srcBytesUsed %d, destBps %d", srcLength, *destLength, *srcBytesUsed,
              destBits);

    // On every failure nothing counts as decoded: the buffer's bytes are not PCM.
    const int capacity = *output ? *destLength : 0;
    *destLength = 0;
    *srcBytesUsed = 0;

    HACMSTREAM stream = nullptr;
    MMRESULT rc = acmStreamOpen(&stream, CVT_acmDriver, srcFormat, &dst, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME);
    if (rc != MMSYSERR_NOERROR) {
        if (rc == MMSYSERR_INVALPARAM)
            LOG_print(LVL_ERR, "**Invalid parameters passed");
        else if (rc == ACMERR_NOTPOSSIBLE)
            LOG_print(LVL_ERR, "**No capable ACM filter found");
        else
            LOG_print(LVL_ERR, "**Error opening ACM decoding stream!");
        LOG_print(LVL_ERR, "**could not open stream");
        return -1;
    }

    int result = -1;
    DWORD size = 0;
    ACMSTREAMHEADER header;
    memset(&header, 0, sizeof header);
    header.cbStruct = sizeof header;
    if (acmStreamSize(stream, DWORD(srcLength), &size, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR) {
        LOG_print(LVL_FLW, "could not set stream size");
        goto close;
    }
    if (!*output || capacity < int(size)) {
        if (!*output)
            LOG_print(LVL_FLW, "converted buffer size %d", int(size));
        // A caller's buffer smaller than the codec needs is grown, never overrun.
        void *grown = realloc(*output, size ? size : 1);
        if (!grown) {
            LOG_print(LVL_ERR, "problem creating output buffer.");
            goto close;
        }
        *output = grown;
    }
    header.pbSrc = data;
    header.cbSrcLength = DWORD(srcLength);
    header.pbDst = static_cast<BYTE *>(*output);
    header.cbDstLength = size;
    if (acmStreamPrepareHeader(stream, &header, 0) != MMSYSERR_NOERROR) {
        LOG_print(LVL_ERR, "could not prepare header");
        goto close;
    }
    if (acmStreamConvert(stream, &header, ACM_STREAMCONVERTF_BLOCKALIGN) != MMSYSERR_NOERROR) {
        LOG_print(LVL_ERR, "could not convert stream");
        acmStreamUnprepareHeader(stream, &header, 0);
        goto close;
    }
    if (acmStreamUnprepareHeader(stream, &header, 0) != MMSYSERR_NOERROR) {
        LOG_print(LVL_ERR, "could not unprepare header");
        goto close;
    }
    result = 0;

close:
    if (acmStreamClose(stream, 0) != MMSYSERR_NOERROR) {
        LOG_print(LVL_ERR, "could not close stream");
        result = -1;
    }
    if (result == 0) {
        *destLength = int(header.cbDstLengthUsed);
        *srcBytesUsed = int(header.cbSrcLengthUsed);
    }
    return result;
}
