// Writes that fail part way (a full disk, a file size limit) fail the conversion with
// "Could not write to output." instead of leaving a cut-off file reported as converted.
#include "audio_fixtures.h"

#include <sys/mount.h>

using namespace kvaudio;

namespace {

// Checks that a write cut short by a file size limit, by /dev/full or by a 64k tmpfs fails the
// audio conversion with this text and, for the limit and the tmpfs, leaves no output file behind.
// Each test builds the same WAV and AIFF inputs with makeInputs and runs both kinds through the
// same check.
const char WRITE_FAILED[] = "Could not write to output.";

// A second of sound of each kind: 176400 bytes of output.
void makeInputs(const ScratchDir &dir)
{
    writeFile(dir.file("in.wav"), pcmWave(2, 44100, 16, ramp(176400)));
    writeFile(dir.file("in.aiff"), aiffFile(1, 22050, 8, ramp(22050)));
}

struct LimitCase {
    const char *name;
    rlim_t limit;
};

TEST(FullDisk, FileSizeLimitFailsTheConversion)
{
    // The limits cut at three points: 20 bytes is below the 44-byte header, 100000 falls inside
    // the 176400 data bytes, and 44 + 176400 - 1 leaves out only the last data byte.
    const LimitCase cases[] = {
        {"the placeholder header does not fit", 20},
        {"the data stops part way", 100000},
        {"the last byte of data does not fit", 44 + 176400 - 1},
    };
    ScratchDir dir;
    makeInputs(dir);
    for (const LimitCase &c : cases)
        for (int kind : {CVT_INPUT_WAV, CVT_INPUT_AIFF}) {
            SCOPED_TRACE(std::string(c.name) + (kind == CVT_INPUT_WAV ? " (WAV)" : " (AIFF)"));
            const std::string out = dir.file("out.wav");
            Outcome o;
            {
                // The limit applies only inside this block, so it covers the conversion and not
                // the checks after it.
                FileSizeLimit limit(c.limit);
                o = convertAudio(dir.file(kind == CVT_INPUT_WAV ? "in.wav" : "in.aiff"), out, kind);
            }
            EXPECT_FALSE(o.converted);
            EXPECT_EQ(o.errorText, WRITE_FAILED);
            EXPECT_FALSE(exists(out));
        }
}

TEST(FullDisk, DevFullFailsTheConversion)
{
    ScratchDir dir;
    makeInputs(dir);
    CVT_Process process;
    for (int kind : {CVT_INPUT_WAV, CVT_INPUT_AIFF}) {
        CVT_Request request;
        request.inputKind = kind;
        const wxString in = wxString::FromUTF8(dir.file(kind == CVT_INPUT_WAV ? "in.wav" : "in.aiff").c_str());
        // Opening /dev/full succeeds, but every write to it fails for lack of space, so the
        // failure comes from writing and not from opening.
        EXPECT_FALSE(process.ConvertAudio(in, "/dev/full", &request));
        EXPECT_STREQ(request.errorText, WRITE_FAILED);
        // The same CVT_Process runs both kinds, and CancelAudio follows each failed conversion
        // before the next one starts.
        process.CancelAudio(&request);
    }
}

TEST(FullDisk, SmallTmpfsFailsTheConversion)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    ScratchDir dir;
    makeInputs(dir);
    const std::string mnt = dir.file("small");
    ASSERT_TRUE(sh("mkdir '" + mnt + "'"));
    // 64k is less than the 176400 bytes of output, so the disk fills part way through the data.
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    for (int kind : {CVT_INPUT_WAV, CVT_INPUT_AIFF}) {
        const std::string out = mnt + "/out.wav";
        const Outcome o = convertAudio(dir.file(kind == CVT_INPUT_WAV ? "in.wav" : "in.aiff"), out, kind);
        EXPECT_FALSE(o.converted);
        EXPECT_EQ(o.errorText, WRITE_FAILED);
        EXPECT_FALSE(exists(out));
    }
    umount(mnt.c_str());
}

} // namespace
