// Logger as delivered: every level switched off.
#include "common/logger.h"

#include <gtest/gtest.h>

// Calls at every level from -1 to 9, past both ends of the levels the on-build prints, with
// arguments filled in; none may write anything.
TEST(LoggerOff, NoLevelWritesAnything)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (int level = -1; level <= 9; ++level)
        LOG_print(level, "**could not remove %s %d", "file", level);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
