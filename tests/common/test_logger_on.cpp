// Logger built with every level switched on.
#include "common/logger.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// What one logged call left on each stream: out from standard output, err from standard error.
struct Written {
    std::string out, err;
};

// Both streams are captured before f runs and flushed after it, so text still waiting in the C
// stdio buffers reaches the captured strings.
template <typename F> Written capture(F f)
{
    CaptureStdout();
    CaptureStderr();
    f();
    fflush(stdout);
    fflush(stderr);
    Written w;
    w.out = GetCapturedStdout();
    w.err = GetCapturedStderr();
    return w;
}

} // namespace

TEST(LoggerOn, EachLevelWritesItsPrefixToItsStream)
{
    // Only LVL_ERR goes to standard error, with '>' before its prefix, and only LVL_MGR ends
    // without a newline; every other level writes its prefix and the text to standard output.
    struct Case {
        int level;
        const char *out;
        const char *err;
    } cases[] = {
        {LVL_MGR, "MGR: x", ""},       {LVL_INF, "INF: x\n", ""}, {LVL_FLW, "FLW: x\n", ""},
        {LVL_DEB, "DEB: x\n", ""},     {LVL_ERR, "", ">ERR: x\n"}, {LVL_WRN, "WRN: x\n", ""},
        {LVL_BLK, "BLK: x\n", ""},     {LVL_INT, "INT: x\n", ""}, {LVL_GFL, "GFL: x\n", ""},
    };
    for (const Case &c : cases) {
        Written w = capture([&] { LOG_print(c.level, "%s", "x"); });
        EXPECT_EQ(w.out, c.out) << "level " << c.level;
        EXPECT_EQ(w.err, c.err) << "level " << c.level;
    }
}

TEST(LoggerOn, OutOfRangeLevelsWriteNothing)
{
    // -1 and 9 sit just outside the levels of the table above; 100 and -100 check that far values
    // are dropped as well.
    for (int level : {-1, 9, 100, -100}) {
        Written w = capture([&] { LOG_print(level, "text %d", 1); });
        EXPECT_EQ(w.out, "");
        EXPECT_EQ(w.err, "");
    }
}

TEST(LoggerOn, ErrorFillsArgumentsAndGoesToStandardError)
{
    Written w = capture([] { LOG_print(LVL_ERR, "**could not remove %s", "/tmp/a.avi"); });
    EXPECT_EQ(w.err, ">ERR: **could not remove /tmp/a.avi\n");
    EXPECT_EQ(w.out, "");
}

TEST(LoggerOn, PercentSignInFormattedTextIsPrintedUnchanged)
{
    // The argument carries %s and %d; it must be printed as given, not read again as a format.
    Written w = capture([] { LOG_print(LVL_GFL, "path %s", "/home/a%sb%d"); });
    EXPECT_EQ(w.out, "GFL: path /home/a%sb%d\n");
}

TEST(LoggerOn, ManagerTextsShareOneLine)
{
    Written w = capture([] {
        LOG_print(LVL_MGR, "one");
        LOG_print(LVL_MGR, "two");
    });
    // MGR text has no newline, so two calls run together on one line.
    EXPECT_EQ(w.out, "MGR: oneMGR: two");
}

TEST(LoggerOn, LongTextIsCutToTheBuffer)
{
    // 19 characters of fixed text plus a 300-byte path make 319; the expected output keeps only
    // the first LOG_BUFFER_SIZE - 1 of them after the prefix, then the newline.
    const std::string path(300, 'p');
    Written w = capture([&] { LOG_print(LVL_ERR, "**could not remove %s", path.c_str()); });
    const std::string text = std::string("**could not remove ") + path;
    EXPECT_EQ(w.err, ">ERR: " + text.substr(0, LOG_BUFFER_SIZE - 1) + "\n");
}

TEST(LoggerOn, TwoThreadsNeverMixTheirTexts)
{
    // Each line must be one thread's text whole: a shared buffer would let one
    // thread print the other's text.
    const int kCalls = 2000;
    Written w = capture([&] {
        auto run = [&](char c) {
            const std::string text(80, c);
            for (int i = 0; i < kCalls; ++i)
                LOG_print(LVL_INF, "%s", text.c_str());
        };
        std::thread a(run, 'a'), b(run, 'b');
        a.join();
        b.join();
    });
    size_t lines = 0, start = 0;
    const std::string pa = "INF: " + std::string(80, 'a'), pb = "INF: " + std::string(80, 'b');
    // Every line must end with a newline and equal one thread's whole text, and 2 * kCalls = 4000
    // lines must appear, so none was lost, split or mixed.
    while (start < w.out.size()) {
        size_t end = w.out.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = w.out.substr(start, end - start);
        ASSERT_TRUE(line == pa || line == pb) << line;
        ++lines;
        start = end + 1;
    }
    EXPECT_EQ(lines, size_t(2 * kCalls));
}
