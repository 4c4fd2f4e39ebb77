// Faults around a conversion, end to end through the process control as the worker
// thread drives it: a full disk, an output folder without write permission, an input
// cut short or removed while it is converted, and Cancel at every progress report.
// Each ends with a failure text (or a correct output), nothing left behind, and the
// next conversion correct.
#include "robust_fixtures.h"

#include <sys/mount.h>
#include <sys/wait.h>

#include <set>

using namespace kvrobust;

namespace {

class EngineFaults : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new ScratchDir;
        chmod(folder->file("").c_str(), 0755); // readable by the unprivileged child
        inputs.make(folder->file("").substr(0, folder->file("").size() - 1), 2.0);
        CVT_Process().InitAudio();
    }
    static void TearDownTestSuite()
    {
        CVT_Process().CloseAudio();
        delete folder;
        folder = nullptr;
    }

    // The next conversion of the kind, into a fresh folder, is correct.
    void nextIsCorrect(int kind)
    {
        ScratchDir dir;
        const std::string out = outputName(dir.file("next"), kind);
        const Outcome o = convertLikeTheWorker(inputs.of(kind), out, kind);
        ASSERT_TRUE(o.converted) << o.errorText;
        EXPECT_EQ(cheapCheck(out, kind, inputs.frames), "");
        probeCheck(out, kind, inputs.frames, inputs.seconds);
    }

    static ScratchDir *folder;
    static Inputs inputs;
};

ScratchDir *EngineFaults::folder = nullptr;
Inputs EngineFaults::inputs;

// A write that fails part way: the failure gives its text and the partial file goes.
const std::set<std::string> kWriteTexts = {"Video frame write error.", "Could not write to output."};

// Every output is larger than 256 KB (two seconds of 44100 Hz stereo sound).
TEST_F(EngineFaults, FullDisk)
{
    ScratchDir dir;
    const std::string small = dir.file("small");
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    const bool mounted = geteuid() == 0 && mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") == 0;
    for (int kind : kKinds) {
        SCOPED_TRACE(kindName(kind));
        const std::string out = outputName(small + "/out", kind);
        Outcome o;
        if (mounted) {
            o = convertLikeTheWorker(inputs.of(kind), out, kind);
        } else {
            const ChildRun r = convertInChild(inputs.of(kind), out, kind, 256 * 1024, false);
            ASSERT_TRUE(r.ran);
            o = r.outcome;
        }
        EXPECT_FALSE(o.converted);
        EXPECT_EQ(kWriteTexts.count(o.errorText), 1u) << o.errorText;
        EXPECT_EQ(entriesOf(small.c_str()), 0) << "partial output left behind";
        nextIsCorrect(kind);
    }
    if (mounted)
        umount(small.c_str());
}

// Root writes anywhere: the conversion then runs in a child as the unprivileged user.
TEST_F(EngineFaults, OutputFolderWithoutWritePermission)
{
    const bool root = geteuid() == 0;
    ScratchDir dir;
    const std::string locked = dir.file("locked");
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
    if (!root)
        chmod(locked.c_str(), 0555);
    const struct {
        int kind;
        const char *text;
    } cases[] = {
        {CVT_INPUT_AVI, "Could not open output."},
        {CVT_INPUT_MOV, "Could not open output."},
        {CVT_INPUT_WAV, "Problem opening output file."},
        {CVT_INPUT_AIFF, "Problem opening output file."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(kindName(c.kind));
        const std::string out = outputName(locked + "/out", c.kind);
        Outcome o;
        if (root) {
            const ChildRun r = convertInChild(inputs.of(c.kind), out, c.kind, 0, true);
            if (!r.ran)
                GTEST_SKIP() << "cannot become an unprivileged user here";
            o = r.outcome;
        } else {
            o = convertLikeTheWorker(inputs.of(c.kind), out, c.kind);
        }
        EXPECT_FALSE(o.converted);
        EXPECT_EQ(o.errorText, c.text);
        EXPECT_EQ(entriesOf(locked.c_str()), 0);
        nextIsCorrect(c.kind);
    }
    chmod(locked.c_str(), 0755);
}

// The input changes under the running conversion at its first progress report. The
// conversion either fails with a text of its own or gives a well-formed output; an
// input that is only unlinked stays readable through the open file and converts whole.
TEST_F(EngineFaults, InputCutShortOrRemovedWhileConverting)
{
    enum Change { REMOVE, HALF, EMPTY };
    const struct {
        Change change;
        const char *name;
    } changes[] = {{REMOVE, "removed"}, {HALF, "cut to half"}, {EMPTY, "emptied"}};
    for (int kind : kKinds)
        for (const auto &c : changes) {
            SCOPED_TRACE(std::string(kindName(kind)) + " input " + c.name);
            ScratchDir dir;
            const std::string in = dir.file("in"), out = outputName(dir.file("out"), kind);
            ASSERT_TRUE(sh("cp '" + inputs.of(kind) + "' '" + in + "'"));
            struct stat st{};
            ASSERT_EQ(stat(in.c_str(), &st), 0);
            const Outcome o = convertLikeTheWorker(in, out, kind, [&](CVT_Request *, int index, int) {
                if (index != 0)
                    return;
                if (c.change == REMOVE)
                    std::remove(in.c_str());
                else
                    ASSERT_EQ(truncate(in.c_str(), c.change == HALF ? st.st_size / 2 : 0), 0);
            });
            if (o.converted) {
                EXPECT_EQ(o.errorFlag, 0);
                const std::string verdict = cheapCheck(out, kind, inputs.frames);
                if (c.change == REMOVE) {
                    EXPECT_EQ(verdict, "");
                    probeCheck(out, kind, inputs.frames, inputs.seconds);
                } else {
                    // What was read before the cut is converted; the file must be sound.
                    EXPECT_TRUE(verdict.empty() || verdict.rfind("chunks", 0) == 0) << verdict;
                    EXPECT_EQ(decodeErrors(out), "");
                }
            } else {
                EXPECT_EQ(o.errorFlag, 1);
                EXPECT_FALSE(o.errorText.empty());
                EXPECT_FALSE(exists(out));
            }
            nextIsCorrect(kind);
        }
}

// Cancel at each progress report in turn: below 100 percent the converter stops at
// that report with no text and the partial output goes; at 100 percent it completes.
TEST_F(EngineFaults, CancelAtEveryProgressReport)
{
    for (int kind : kKinds) {
        SCOPED_TRACE(kindName(kind));
        ScratchDir dir;
        const std::string out = outputName(dir.file("out"), kind);
        const std::vector<int> all = convertLikeTheWorker(inputs.of(kind), out, kind).reports;
        ASSERT_FALSE(all.empty());
        ASSERT_EQ(all.back(), 100);
        std::remove(out.c_str());
        const int files = openFiles();
        for (size_t i = 0; i < all.size(); ++i) {
            SCOPED_TRACE("cancel at report " + std::to_string(i) + " (" + std::to_string(all[i]) + "%)");
            const Outcome o = convertLikeTheWorker(inputs.of(kind), out, kind, cancelAtReport(static_cast<int>(i)));
            if (all[i] < 100) {
                EXPECT_FALSE(o.converted);
                EXPECT_EQ(o.errorFlag, 0);
                EXPECT_EQ(o.reports, std::vector<int>(all.begin(), all.begin() + static_cast<long>(i) + 1));
                EXPECT_FALSE(exists(out));
            } else {
                EXPECT_TRUE(o.converted) << o.errorText;
                EXPECT_EQ(cheapCheck(out, kind, inputs.frames), "");
                std::remove(out.c_str());
            }
        }
        EXPECT_EQ(openFiles(), files);
        nextIsCorrect(kind);
    }
}

} // namespace
