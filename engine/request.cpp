/*
 * Dispatches bound progress callbacks, stores a bounded failure text with its flag, and turns each
 * progress report into the cancel check that the converters poll.
 */
#include "engine/request.h"

#include "common/logger.h"

#include <cstring>

void coCallback::Invoke(int value)
{
    if (method == nullptr || target == nullptr) {
        LOG_print(LVL_ERR, "**undefined callback function!!!!");
        return;
    }
    (target->*method)(value);
}

void CVT_setError(CVT_Request *request, const char *text)
{
    std::strncpy(request->errorText, text, CVT_ERROR_TEXT_SIZE - 1);
    request->errorText[CVT_ERROR_TEXT_SIZE - 1] = '\0';
    request->errorFlag = 1;
}

int CVT_fail(CVT_Request *request, const char *text, const char *log)
{
    if (log != nullptr)
        LOG_print(LVL_ERR, "%s", log);
    CVT_setError(request, text);
    return 0;
}

bool CVT_reportProgress(CVT_Request *request, int percent)
{
    request->progress.Invoke(percent);
    // A report of 100 never returns true, so a finished conversion cannot turn into a cancel.
    return percent < 100 && request->cancelRequested.load() != 0;
}
