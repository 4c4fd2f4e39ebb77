// What the AVI writer, its header layout and the reader share: the last failure and its
// texts, and the audio sample size. Nothing here calls back into them.
#include "formats/avi.h"

#include "common/logger.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int AVF_error = AVF_ERR_NONE;

namespace {

const char *const kErrorText[] = {
    "avf - No Error",
    "avf - AVI file size limit reached",
    "avf - Error opening AVI file",
    "avf - Error reading from AVI file",
    "avf - Error writing to AVI file",
    "avf - Error writing index (file may still be useable)",
    "avf - Error closing AVI file",
    "avf - Operation (read/write) not permitted",
    "avf - Out of memory (malloc failed)",
    "avf - Not an AVI file",
    "avf - AVI file has no header list (corrupted?)",
    "avf - AVI file has no MOVI list (corrupted?)",
    "avf - AVI file has no video data",
    "avf - operation needs an index",
    "avf - Unkown Error",
};
constexpr int kErrorCount = sizeof kErrorText / sizeof kErrorText[0];

int currentCode()
{
    return (AVF_error < 0 || AVF_error >= kErrorCount) ? AVF_ERR_UNKNOWN : AVF_error;
}

// Codes that come from a failed system call and so carry the system's reason.
bool hasSystemReason(int code) { return code >= AVF_ERR_OPEN && code <= AVF_ERR_CLOSE; }

} // namespace

int64_t AVF_sampleSize(int64_t bits, int64_t channels)
{
    int64_t size = (bits + 7) / 8 * channels;
    return size == 0 ? 1 : size;
}

void AVF_logError(const char *text)
{
    int systemError = errno;
    int code = currentCode();
    LOG_print(LVL_ERR, "**%s: %s", text, kErrorText[code]);
    if (hasSystemReason(code))
        std::fprintf(stderr, "REASON: %s\n", std::strerror(systemError));
}

const char *AVF_errorText()
{
    int systemError = errno;
    int code = currentCode();
    if (!hasSystemReason(code))
        return kErrorText[code];
    static char buffer[4096];
    std::snprintf(buffer, sizeof buffer, "%s - %s", kErrorText[code], std::strerror(systemError));
    return buffer;
}
