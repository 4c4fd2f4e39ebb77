#include "common/logger.h"

#include <cstdarg>
#include <cstdio>

namespace {

constexpr unsigned kLevelMask = KV_LOG_MASK;

const char *const kPrefix[] = {"MGR: ", "INF: ", "FLW: ", "DEB: ", ">ERR: ",
                               "WRN: ", "BLK: ", "INT: ", "GFL: "};

} // namespace

void LOG_print(int level, const char *format, ...)
{
    if (level < LVL_MGR || level > LVL_GFL)
        return;
    if (((kLevelMask >> level) & 1u) == 0)
        return;

    // One buffer per thread: the worker and the main thread never share one.
    thread_local char buffer[LOG_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);

    // Prefix, text and line end go out in one write, so lines of two threads never interleave.
    char line[8 + LOG_BUFFER_SIZE];
    std::snprintf(line, sizeof line, "%s%s%s", kPrefix[level], buffer, level == LVL_MGR ? "" : "\n");
    std::fputs(line, level == LVL_ERR ? stderr : stdout);
}
