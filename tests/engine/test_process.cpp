// Process control: the converter picked by the input kind, the progress reports and a
// cancel at each of them, cleanups that release what is held exactly once, a video
// output whose close fails, and the codec manager's set-up.
#include "audio_fixtures.h"
#include "video_fixtures.h"

#include "tests/support/acm_probe_double.h"
#include "engine/acm_audio.h"
#include "engine/converters.h"

using namespace kvaudio;

namespace {

// The process's own dispatch, whatever the kind: one converter, its cleanup after a
// failure, the partial output removed.
Outcome convertAudioByProcess(const std::string &input, const std::string &output, int kind)
{
    CVT_Request r;
    r.inputKind = kind;
    r.quality = 100;
    std::snprintf(r.outputPath, sizeof r.outputPath, "%s", output.c_str());
    CVT_Process process;
    process.InitAudio();
    Outcome o;
    o.converted = process.ConvertAudio(wxString::FromUTF8(input.c_str()), wxString::FromUTF8(output.c_str()), &r);
    if (!o.converted) {
        process.CancelAudio(&r);
        std::remove(output.c_str());
    }
    if (r.errorFlag)
        o.errorText = r.errorText;
    return o;
}

bool convertVideoByProcess(const std::string &input, const std::string &output, CVT_Request *request)
{
    CVT_Process process;
    process.InitAudio();
    const bool ok = process.ConvertVideo(wxString::FromUTF8(input.c_str()), wxString::FromUTF8(output.c_str()),
                                         request);
    if (!ok)
        process.CancelVideo(request);
    process.CloseAudio();
    return ok;
}

struct KindCase {
    int kind;
    const char *input;
    const char *text; // empty: converts
};

TEST(ProcessControl, ConvertAudioRunsWavOnlyForWavAndAiffForAnyOtherKind)
{
    ScratchDir dir;
    writeFile(dir.file("in.wav"), pcmWave(1, 22050, 8, ramp(500)));
    writeFile(dir.file("in.aiff"), aiffFile(1, 22050, 8, ramp(500)));
    const KindCase cases[] = {
        {CVT_INPUT_WAV, "in.wav", ""},
        {CVT_INPUT_WAV, "in.aiff", "Not a WAV audio file."},
        {CVT_INPUT_AIFF, "in.aiff", ""},
        {CVT_INPUT_AIFF, "in.wav", "Could not open audiofile."},
        {CVT_INPUT_AVI, "in.aiff", ""},
        {CVT_INPUT_MOV, "in.aiff", ""},
        {CVT_INPUT_MOV, "in.wav", "Could not open audiofile."},
        {99, "in.aiff", ""},
        {-1, "in.aiff", ""},
    };
    for (const KindCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.input);
        const Outcome o = convertAudioByProcess(dir.file(c.input), dir.file("out.wav"), c.kind);
        EXPECT_EQ(o.converted, c.text[0] == '\0');
        EXPECT_EQ(o.errorText, c.text);
    }
}

TEST(ProcessControl, ConvertVideoRunsAviOnlyForAviAndMovForAnyOtherKind)
{
    // Each converter names a missing input its own way.
    const KindCase cases[] = {
        {CVT_INPUT_AVI, "none", "Problem opening intput file."},
        {CVT_INPUT_MOV, "none", "Problem opening input file."},
        {CVT_INPUT_WAV, "none", "Problem opening input file."},
        {CVT_INPUT_AIFF, "none", "Problem opening input file."},
        {99, "none", "Problem opening input file."},
    };
    ScratchDir dir;
    for (const KindCase &c : cases) {
        SCOPED_TRACE(c.kind);
        CVT_Request request;
        kvtest::fillRequest(&request, c.kind, dir.file("out.avi"));
        EXPECT_FALSE(convertVideoByProcess(dir.file(c.input), dir.file("out.avi"), &request));
        EXPECT_STREQ(request.errorText, c.text);
    }
}

TEST(ProcessControl, VideoOutputWhoseCloseFailsIsNotConverted)
{
    // The index goes out when the cleanup closes the output: a limit that every frame
    // fits under but the index does not makes only the close fail.
    ScratchDir dir;
    const std::string in = dir.file("in.mov");
    kvtest::makeMedia(kvtest::videoSource("32x32", "25", 1.0), "-c:v mjpeg -f mov", in);
    CVT_Request request;
    kvtest::fillRequest(&request, CVT_INPUT_MOV, dir.file("good.avi"));
    ASSERT_TRUE(kvtest::convertVideo(in, dir.file("good.avi"), &request)) << request.errorText;
    const Bytes good = readFile(dir.file("good.avi"));
    const size_t index = kvtest::findTag(good, "idx1");
    ASSERT_NE(index, std::string::npos);

    const kvtest::ChildResult r =
        kvtest::convertWithFileLimit(in, dir.file("bad.avi"), CVT_INPUT_MOV, static_cast<rlim_t>(index + 8));
    EXPECT_FALSE(r.converted);
    EXPECT_EQ(r.errorText, "Could not write to output.");
}

struct CancelCase {
    int kind;
    int cancelAt;
};

TEST(ProcessControl, CancelStopsAtEachReportBelow100WithNothingMoreWritten)
{
    ScratchDir dir;
    writeFile(dir.file("in.wav"), pcmWave(1, 22050, 8, ramp(2000)));
    writeFile(dir.file("in.aiff"), aiffFile(1, 22050, 8, ramp(2000)));
    const int baseline = openFiles();
    const CancelCase cases[] = {{CVT_INPUT_WAV, 20},  {CVT_INPUT_WAV, 60},  {CVT_INPUT_WAV, 80},
                                {CVT_INPUT_AIFF, 20}, {CVT_INPUT_AIFF, 60}, {CVT_INPUT_AIFF, 80}};
    for (const CancelCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " at " + std::to_string(c.cancelAt));
        const std::string in = dir.file(c.kind == CVT_INPUT_WAV ? "in.wav" : "in.aiff");
        const std::string out = dir.file("out.wav");
        CVT_Process process;
        {
            // The converter itself, on a file of its own: it stops at the report.
            CVT_Request request;
            request.inputKind = c.kind;
            ProgressRecorder progress(&request);
            progress.cancelAt = c.cancelAt;
            const auto convert = c.kind == CVT_INPUT_WAV ? CVT_wavToWav : CVT_aiffToWav;
            EXPECT_EQ(convert(in.c_str(), out.c_str(), &request), 0);
            EXPECT_EQ(request.errorFlag, 0);
            EXPECT_EQ(progress.reports.back(), c.cancelAt);
            // Only the placeholder header is there: ids, fmt size and tag, zeros elsewhere.
            const Bytes written = readFile(out);
            ASSERT_EQ(written.size(), 44u);
            EXPECT_EQ(le32At(written, 4), 0u);
            EXPECT_EQ(le32At(written, 16), 16u);
            EXPECT_EQ(le32At(written, 20), 1u);
            EXPECT_EQ(le32At(written, 24), 0u);
            EXPECT_EQ(le32At(written, 40), 0u);
            process.CancelAudio(&request);
            EXPECT_EQ(openFiles(), baseline);
            std::remove(out.c_str());
        }
        // Through the process control: nothing of the cancelled conversion is left.
        CVT_Request request;
        request.inputKind = c.kind;
        ProgressRecorder progress(&request);
        progress.cancelAt = c.cancelAt;
        EXPECT_FALSE(process.ConvertAudio(wxString::FromUTF8(in.c_str()), wxString::FromUTF8(out.c_str()), &request));
        EXPECT_EQ(progress.reports.back(), c.cancelAt);
        process.CancelAudio(&request);
        EXPECT_EQ(openFiles(), baseline);
        EXPECT_EQ(entriesOf(dir.path().c_str()), 2) << "the cancelled conversion left a file";
    }
}

TEST(ProcessControl, ReportsAre20To100AndACancelAt100Finishes)
{
    ScratchDir dir;
    writeFile(dir.file("in.wav"), pcmWave(1, 22050, 8, ramp(2000)));
    writeFile(dir.file("in.aiff"), aiffFile(1, 22050, 8, ramp(2000)));
    for (int kind : {CVT_INPUT_WAV, CVT_INPUT_AIFF}) {
        SCOPED_TRACE(kind);
        CVT_Request request;
        ProgressRecorder progress(&request);
        progress.cancelAt = 100;
        const Outcome o = convertAudio(dir.file(kind == CVT_INPUT_WAV ? "in.wav" : "in.aiff"), dir.file("out.wav"),
                                       kind, &request);
        EXPECT_TRUE(o.converted) << o.errorText;
        EXPECT_EQ(progress.reports, (std::vector<int>{20, 60, 80, 100}));
        EXPECT_EQ(readFile(dir.file("out.wav")).size(), 44u + 16000);
    }
}

TEST(ProcessControl, CleanupsReleaseWhatIsHeldOnceAndNothingWhenNothingIsHeld)
{
    // Nothing held: every cleanup succeeds and touches nothing.
    const int baseline = openFiles();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(CVT_wavCleanup(), 1);
        EXPECT_EQ(CVT_aiffCleanup(), 1);
    }
    EXPECT_EQ(openFiles(), baseline);

    // A failed AIFF conversion keeps its input open until the cleanup; a failed WAV
    // conversion keeps its buffers (a leak would show when the test ends).
    ScratchDir dir;
    writeFile(dir.file("in.aiff"), aiffFile(3, 22050, 8, ramp(300)));
    writeFile(dir.file("in.wav"), pcmWave(1, 22050, 8, ramp(300)));
    CVT_Process process;
    for (int kind : {CVT_INPUT_AIFF, CVT_INPUT_WAV}) {
        SCOPED_TRACE(kind);
        CVT_Request request;
        request.inputKind = kind;
        const std::string in = dir.file(kind == CVT_INPUT_WAV ? "in.wav" : "in.aiff");
        // The WAV input fails only at the output, after its buffers were taken.
        EXPECT_FALSE(process.ConvertAudio(wxString::FromUTF8(in.c_str()),
                                          wxString::FromUTF8(dir.file("no/out.wav").c_str()), &request));
        EXPECT_EQ(openFiles(), baseline + (kind == CVT_INPUT_AIFF ? 1 : 0));
        process.CancelAudio(&request);
        EXPECT_EQ(openFiles(), baseline);
        process.CancelAudio(&request);
        EXPECT_EQ(openFiles(), baseline);
    }
}

TEST(ProcessControl, InitAudioFailsWithoutTheCodecLibrary)
{
    CVT_Process process;
    CVT_acmInitialised = 0;
    kvAcmTestOverride(0, 0x03320000);
    EXPECT_FALSE(process.InitAudio());
    EXPECT_EQ(CVT_acmUnusable, 1);
    kvAcmTestRestore();
    CVT_acmUnusable = 0;
    EXPECT_TRUE(process.InitAudio());
    EXPECT_TRUE(process.CloseAudio());
}

} // namespace
