// The AIFF converter on inputs built byte by byte: exact output bytes, sizes, short
// and lying "SSND" data, and the refused inputs with their texts.
#include "audio_fixtures.h"

using namespace kvaudio;

namespace {

const int AIFF = CVT_INPUT_AIFF;

Bytes dataOf(const std::string &file)
{
    Bytes b = readFile(file);
    return b.size() > 44 ? Bytes(b.begin() + 44, b.end()) : Bytes();
}

void setBe32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

void setFormLength(Bytes &b, uint32_t length) { setBe32(b, 4, length); }

// In a file of aiffFile's layout ("COMM" first, then "SSND").
void setSsndSize(Bytes &b, uint32_t size) { setBe32(b, 42, size); }

TEST(AiffToWav, StereoAt44100HasItsSampleBytesSwapped)
{
    ScratchDir dir;
    const Bytes samples = ramp(4000);
    writeFile(dir.file("in.aiff"), aiffFile(2, 44100, 16, samples));
    const Outcome o = convertAudio(dir.file("in.aiff"), dir.file("out.wav"), AIFF);
    ASSERT_TRUE(o.converted) << o.errorText;
    Bytes expected = samples;
    for (size_t i = 0; i < expected.size(); i += 2)
        std::swap(expected[i], expected[i + 1]);
    const Bytes out = readFile(dir.file("out.wav"));
    ASSERT_EQ(out.size(), 4044u);
    EXPECT_EQ(le32At(out, 4), 4036u);
    EXPECT_EQ(le32At(out, 40), 4000u);
    EXPECT_EQ(Bytes(out.begin() + 44, out.end()), expected);
}

TEST(AiffToWav, MonoBytesGrowEightfoldAndZeroFramesGiveAnEmptyFile)
{
    ScratchDir dir;
    writeFile(dir.file("a.aiff"), aiffFile(1, 22050, 8, ramp(1000)));
    ASSERT_TRUE(convertAudio(dir.file("a.aiff"), dir.file("a.wav"), AIFF).converted);
    EXPECT_EQ(dataOf(dir.file("a.wav")).size(), 8000u);

    writeFile(dir.file("b.aiff"), aiffFile(2, 44100, 16, {}));
    ASSERT_TRUE(convertAudio(dir.file("b.aiff"), dir.file("b.wav"), AIFF).converted);
    const Bytes out = readFile(dir.file("b.wav"));
    ASSERT_EQ(out.size(), 44u);
    EXPECT_EQ(le32At(out, 4), 36u);
    EXPECT_EQ(le32At(out, 40), 0u);
}

TEST(AiffToWav, RateChangeWritesOnlyTheConvertedLength)
{
    // 0.1 s of 16-bit mono at 48000 Hz: about 4410 output frames, none of them from the
    // zeros that fill the rest of the chain's buffer (no sample of the input is 0).
    ScratchDir dir;
    writeFile(dir.file("in.aiff"), aiffFile(1, 48000, 16, ramp(9600)));
    ASSERT_TRUE(convertAudio(dir.file("in.aiff"), dir.file("out.wav"), AIFF).converted);
    const Bytes data = dataOf(dir.file("out.wav"));
    EXPECT_NEAR(static_cast<double>(data.size()), 4410.0 * 4, 8.0);
    ASSERT_GE(data.size(), 4u);
    EXPECT_TRUE(data[data.size() - 4] != 0 || data[data.size() - 3] != 0);
}

TEST(AiffToWav, ShortSsndGivesTheFramesThatAreThere)
{
    // 1000 frames declared, 600 there: no silence is made up for the rest.
    ScratchDir dir;
    Bytes samples = ramp(1000);
    for (auto &s : samples)
        s |= 1; // no silent input sample
    Bytes file = aiffFile(1, 22050, 8, samples);
    file.resize(file.size() - 400);
    writeFile(dir.file("in.aiff"), file);
    ASSERT_TRUE(convertAudio(dir.file("in.aiff"), dir.file("out.wav"), AIFF).converted);
    const Bytes data = dataOf(dir.file("out.wav"));
    ASSERT_EQ(data.size(), 4800u);
    EXPECT_NE(Bytes(data.end() - 8, data.end()), Bytes(8, 0));
}

struct LyingCase {
    const char *name;
    int64_t frames;   // declared in "COMM"
    uint32_t formLength;
};

TEST(AiffToWav, DeclaredFramesFarBeyondTheFileAreBoundedByIt)
{
    // 1000 bytes of 16-bit stereo 44100 Hz in the file; what is missing is neither
    // allocated nor written.
    const LyingCase cases[] = {
        {"100 million frames", 100000000, 0xFFFFFFF0u},
        {"frame bytes past a signed 32-bit size", 0x20000000, 0xFFFFFFF0u},
        {"frame bytes near the FORM length's limit", 0x3FFFFFF0, 0xFFFFFFFFu},
    };
    for (const LyingCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        Bytes file = aiffFile(2, 44100, 16, ramp(1000), c.frames);
        if (c.formLength != 0)
            setFormLength(file, c.formLength);
        writeFile(dir.file("in.aiff"), file);
        const Outcome o = convertAudio(dir.file("in.aiff"), dir.file("out.wav"), AIFF);
        ASSERT_TRUE(o.converted) << o.errorText;
        const Bytes out = readFile(dir.file("out.wav"));
        EXPECT_EQ(out.size(), 44u + 1000);
        EXPECT_EQ(le32At(out, 40), out.size() - 44);
    }
}

TEST(AiffToWav, SamplesTooLargeForOneOutputFileAreRefused)
{
    // 300 MB of 8-bit mono, all there (a sparse file), would grow eightfold.
    ScratchDir dir;
    const uint32_t frames = 300000000;
    Bytes head = aiffFile(1, 22050, 8, {}, frames);
    setFormLength(head, static_cast<uint32_t>(head.size() - 8 + frames));
    setSsndSize(head, 8 + frames);
    writeSparse(dir.file("in.aiff"), head, static_cast<off_t>(head.size()) + frames);
    const Outcome o = convertAudio(dir.file("in.aiff"), dir.file("out.wav"), AIFF);
    EXPECT_FALSE(o.converted);
    EXPECT_EQ(o.errorText, "Audio file is too large.");
}

TEST(AiffToWav, RefusedInputsFailWithTheirText)
{
    const Bytes pcm = ramp(240);
    expectRefused({
        {"a WAV file", pcmWave(2, 44100, 16, pcm), "Could not open audiofile."},
        {"24 bits", aiffFile(1, 44100, 24, pcm), "Could not open audiofile."},
        {"3 channels", aiffFile(3, 44100, 16, pcm), "Unsupported number of channels."},
        {"6 channels", aiffFile(6, 48000, 8, pcm), "Unsupported number of channels."},
        {"1 Hz", aiffFile(1, 1, 8, pcm), "Unsupported sample rate."},
        {"300 Hz 8 bits mono needs ten filters", aiffFile(1, 300, 8, pcm), "Unsupported sample rate."},
    }, AIFF);
    ScratchDir dir;
    const Outcome missing = convertAudio(dir.file("none.aiff"), dir.file("out.wav"), AIFF);
    EXPECT_FALSE(missing.converted);
    EXPECT_EQ(missing.errorText, "Could not open audiofile.");
}

} // namespace
