// The request record's helpers and the callback holder the converters report through.
#include "engine/request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records each value it is given; Update is virtual, so a member pointer taken from Window still
// reaches an override.
class Window : public coCallbackTarget {
public:
    virtual void Update(int value) { seen.push_back(value); }
    std::vector<int> seen;
};

// Negates the value so the test can tell which override ran.
class DerivedWindow : public Window {
public:
    void Update(int value) override { seen.push_back(-value); }
};

// Always binds Window::Update; the call through the member pointer picks the target's own override
// by virtual dispatch.
void bind(coCallback &holder, Window *target)
{
    holder.target = target;
    holder.method = static_cast<coCallback::Method>(&Window::Update);
}

} // namespace

TEST(CallbackHolder, UnboundHolderCallsNothing)
{
    // A holder needs both a target and a method: neither alone, nor nothing, reaches the window.
    coCallback holder;
    holder.Invoke(5); // logs, returns

    Window window;
    coCallback noTarget;
    noTarget.method = static_cast<coCallback::Method>(&Window::Update);
    noTarget.Invoke(5);
    coCallback noMethod;
    noMethod.target = &window;
    noMethod.Invoke(5);
    EXPECT_TRUE(window.seen.empty());
}

TEST(CallbackHolder, BoundVirtualMemberDispatchesThroughTheTargetsOwnClass)
{
    Window base;
    DerivedWindow derived;
    coCallback a, b;
    bind(a, &base);
    bind(b, &derived);
    a.Invoke(30);
    b.Invoke(30);
    EXPECT_EQ(base.seen, std::vector<int>{30});
    EXPECT_EQ(derived.seen, std::vector<int>{-30});
}

TEST(Request, SetErrorCopiesTheTextWholeAndCutsAnOverlongOneTerminated)
{
    CVT_Request request;
    CVT_setError(&request, "Could not open output.");
    EXPECT_EQ(request.errorFlag, 1);
    EXPECT_STREQ(request.errorText, "Could not open output.");

    // 400 characters are more than the buffer holds; only CVT_ERROR_TEXT_SIZE - 1 are kept,
    // leaving room for the terminator.
    std::string longText(400, 'x');
    CVT_setError(&request, longText.c_str());
    EXPECT_EQ(std::string(request.errorText), longText.substr(0, CVT_ERROR_TEXT_SIZE - 1));
}

TEST(Request, FailSetsTheTextAndFlagAndReturnsZeroWithOrWithoutALogLine)
{
    // The optional log line changes nothing in the result: the flag, the text and the zero return
    // are the same either way.
    for (const char *log : {static_cast<const char *>(nullptr), "**problem writing to MJPEG file"}) {
        CVT_Request request;
        EXPECT_EQ(CVT_fail(&request, "Video frame write error.", log), 0);
        EXPECT_EQ(request.errorFlag, 1);
        EXPECT_STREQ(request.errorText, "Video frame write error.");
    }
}

TEST(Request, ProgressReportStopsOnlyBelowHundredAfterACancel)
{
    struct Case {
        int cancel, percent;
        // Stop is true only with a cancel below 100: {1, 100, false} means a cancel seen at the
        // last report still lets the conversion finish.
        bool stop;
    } cases[] = {{0, 10, false}, {1, 10, true}, {1, 0, true}, {1, 100, false}, {0, 100, false}};
    for (const Case &c : cases) {
        Window window;
        CVT_Request request;
        bind(request.progress, &window);
        request.cancelRequested = c.cancel;
        EXPECT_EQ(CVT_reportProgress(&request, c.percent), c.stop) << c.cancel << " " << c.percent;
        EXPECT_EQ(window.seen, std::vector<int>{c.percent}) << "the report is made either way";
    }
}
