// Two hundred conversions in one process, the four input kinds mixed with failures and
// cancels: every output correct, and no growth of open files or threads (leaks are
// the leak checker's, at exit).
#include "robust_fixtures.h"

using namespace kvrobust;

namespace {

enum Mode { CONVERT, CANCEL, BAD_INPUT, NO_FOLDER };

TEST(Soak, TwoHundredConversionsInARow)
{
    ScratchDir dir;
    Inputs inputs;
    inputs.make(dir.file("").substr(0, dir.file("").size() - 1), 0.4);
    // Inputs of each kind that fail part way: the first half of a good file.
    std::string cut[4];
    for (int kind : kKinds) {
        cut[kind] = dir.file(std::string("cut_") + kindName(kind));
        std::vector<unsigned char> b = readFile(inputs.of(kind));
        b.resize(b.size() / 2);
        writeFile(cut[kind], b);
    }
    CVT_Process process;
    process.InitAudio();
    // One round of each kind first: lazily started library state is not growth.
    for (int kind : kKinds)
        ASSERT_TRUE(convertLikeTheWorker(inputs.of(kind), outputName(dir.file("warm"), kind), kind).converted);
    const int files = openFiles(), tasks = threads();

    unsigned seed = 12345;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    int converted = 0, cancelled = 0, failed = 0;
    for (int i = 0; i < 200; ++i) {
        const int kind = kKinds[i % 4];
        const Mode mode = static_cast<Mode>(next(4));
        SCOPED_TRACE("conversion " + std::to_string(i) + " of " + kindName(kind) + " mode " + std::to_string(mode));
        const std::string out = outputName(dir.file(mode == NO_FOLDER ? "missing/out" : "out"), kind);
        const std::string &in = mode == BAD_INPUT ? cut[kind] : inputs.of(kind);
        const int cancelAt = static_cast<int>(next(3));
        const Outcome o = convertLikeTheWorker(in, out, kind, mode == CANCEL ? cancelAtReport(cancelAt) : nullptr);
        if (o.converted) {
            ++converted;
            if (mode == BAD_INPUT) {
                // A cut AVI keeps its frame slots (the last ones repeat): it must be well formed.
                EXPECT_EQ(decodeErrors(out), "") << "cut input converted into a damaged file";
            } else {
                EXPECT_EQ(cheapCheck(out, kind, inputs.frames), "");
                if (i % 25 == 0)
                    probeCheck(out, kind, inputs.frames, inputs.seconds);
            }
            std::remove(out.c_str());
        } else if (o.cancelled) {
            ++cancelled;
            EXPECT_EQ(o.errorFlag, 0);
        } else {
            ++failed;
            EXPECT_NE(mode, CONVERT) << o.errorText;
            EXPECT_EQ(o.errorFlag, 1);
        }
        EXPECT_FALSE(exists(out));
    }
    process.CloseAudio();
    EXPECT_GT(converted, 20);
    EXPECT_GT(cancelled, 20);
    EXPECT_GT(failed, 20);
    EXPECT_EQ(openFiles(), files);
    EXPECT_EQ(threads(), tasks);
}

} // namespace
