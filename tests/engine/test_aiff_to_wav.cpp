// The AIFF converter on inputs built byte by byte: exact output bytes, sizes, short
// and lying "SSND" data, and the refused inputs with their texts.
#include "audio_fixtures.h"

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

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

// sox's reading of an AIFF file at its own rate, as 16-bit little-endian stereo (mono
// doubled, 8 bits shifted up, as the chain does both).
std::vector<int16_t> soxSamples(const std::string &file)
{
    const ProgramRun r = runProgram({"sox", file, "-t", "raw", "-e", "signed", "-b", "16", "-L", "-c", "2", "-"});
    std::vector<int16_t> s(r.out.size() / 2);
    if (!s.empty())
        std::memcpy(s.data(), r.out.data(), s.size() * 2);
    return s;
}

// The samples of our output; outputSamples copies from no data when there is none.
std::vector<int16_t> samplesOf(const std::string &wav)
{
    return fileSize(wav) > 44 ? outputSamples(wav) : std::vector<int16_t>();
}

// Ours against the reference, frame count and every 50 ms window sample for sample.
void expectSameSound(const std::vector<int16_t> &got, const std::vector<int16_t> &want)
{
    EXPECT_EQ(got.size() / 2, want.size() / 2) << "frames, ours against sox's";
    const size_t window = 44100 / 20 * 2, both = std::min(got.size(), want.size());
    for (size_t at = 0; at < both; at += window) {
        const size_t end = std::min(at + window, both);
        if (!std::equal(got.begin() + at, got.begin() + end, want.begin() + at)) {
            ADD_FAILURE() << "window at " << at / 2 / 44100.0 << " s differs";
            return;
        }
    }
}

// Runs a recorder writing file and kills it outright (SIGKILL, as a crash or a power cut
// would) once the file holds at least bytes; false when it ended or never got there.
bool killedRecording(const std::vector<std::string> &args, const std::string &file, long long bytes)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started)
        return false;
    int status = 0;
    for (int i = 0; i < 4000 && fileSize(file) < bytes; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return false; // finished (or failed) before it was killed
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && fileSize(file) >= bytes;
}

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

// ffmpeg leaves the FORM length, COMM's frame count and SSND's size at 0 until it
// finishes: a recording killed before then was refused ("Could not open audiofile."),
// where sox and GStreamer read every sample. Its complete file with those sizes zeroed
// and cut at several bytes, as a kill at that moment leaves it; each converted and held
// against sox's reading of the same file.
TEST(AiffToWav, KilledFfmpegRecordingWasRefused)
{
    KV_NEED_PROGRAM("sox");
    ScratchDir dir("kv", true);
    struct Source {
        const char *name;
        int channels;
        const char *codec;
        int frameBytes;
    } const sources[] = {{"stereo 16 bits", 2, "pcm_s16be", 4}, {"mono 8 bits", 1, "pcm_s8", 1}};
    for (const Source &src : sources) {
        SCOPED_TRACE(src.name);
        const std::string whole = dir.file("entier é.aiff");
        makeMedia(tones(44100, src.channels, 2.0), std::string("-c:a ") + src.codec + " -f aiff", whole);
        Bytes file = readFile(whole);
        const size_t comm = findTag(file, "COMM"), ssnd = findTag(file, "SSND");
        ASSERT_EQ(tagAt(file, 8), "AIFF") << "ffmpeg no longer writes AIFF for " << src.codec;
        ASSERT_TRUE(comm != std::string::npos && ssnd != std::string::npos && ssnd > comm);
        setBe32(file, 4, 0);
        setBe32(file, comm + 10, 0);
        setBe32(file, ssnd + 4, 0);
        const size_t data = ssnd + 16;
        ASSERT_EQ(file.size(), data + 88200u * src.frameBytes);
        struct Cut {
            const char *name;
            size_t bytes;
            bool refused;
        } const cuts[] = {
            {"inside the SSND header", data - 3, true},
            {"no sound yet", data, false},
            {"inside the first sample", data + 1, false},
            {"inside a frame", data + 4 * 1000 + 2 + (src.frameBytes == 1 ? 1 : 0), false},
            {"at a frame's end", data + 44100u * src.frameBytes, false},
            {"one byte short of the whole", file.size() - 1, false},
            {"whole", file.size(), false},
        };
        for (const Cut &cut : cuts) {
            SCOPED_TRACE(cut.name);
            const std::string in = dir.file("enregistrement coupé.aiff"), out = dir.file("sortie é.wav");
            writeFile(in, Bytes(file.begin(), file.begin() + static_cast<long>(cut.bytes)));
            const Outcome o = convertAudio(in, out, AIFF);
            const std::vector<int16_t> want = soxSamples(in);
            if (cut.refused) {
                EXPECT_FALSE(o.converted);
                EXPECT_EQ(o.errorText, "Could not open audiofile.");
                EXPECT_TRUE(want.empty()) << "sox reads " << want.size() << " samples";
                continue;
            }
            ASSERT_TRUE(o.converted) << o.errorText;
            const std::vector<int16_t> got = samplesOf(out);
            EXPECT_EQ(got.size() / 2, (cut.bytes - data) / src.frameBytes) << "the whole frames held";
            expectSameSound(got, want);
        }
    }
}

// Recordings killed while they ran: ffmpeg (its sizes still 0), and sox and GStreamer,
// which write guessed sizes far past the file's end. Each read as far as it holds sound.
TEST(AiffToWav, KilledRecordingsGiveTheSoundTheyHold)
{
    KV_NEED_PROGRAM("sox");
    KV_NEED_PROGRAM("gst-launch-1.0");
    ScratchDir dir("kv", true);
    const std::string in = dir.file("enregistrement tué.aiff"), out = dir.file("sortie é.wav");
    struct Recorder {
        const char *name;
        std::vector<std::string> args;
        bool sizesZero; // all three sizes left at 0
    } const recorders[] = {
        {"ffmpeg",
         {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:r=44100", "-t", "600", "-ac",
          "2", "-f", "aiff", in},
         true},
        {"sox", {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", in, "synth", "600", "sine", "440"}, false},
        {"GStreamer",
         {"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=100000", "!",
          "audio/x-raw,format=S16BE,rate=44100,channels=2", "!", "aiffmux", "!", "filesink", "location=" + in},
         false},
    };
    for (const Recorder &r : recorders) {
        SCOPED_TRACE(r.name);
        std::remove(in.c_str());
        ASSERT_TRUE(killedRecording(r.args, in, 1 << 20)) << "the recorder was not killed while it wrote";
        const Bytes file = readFile(in);
        const size_t comm = findTag(file, "COMM"), ssnd = findTag(file, "SSND");
        ASSERT_TRUE(comm != std::string::npos && ssnd != std::string::npos);
        if (r.sizesZero)
            EXPECT_EQ(be32At(file, 4) | be32At(file, comm + 10) | be32At(file, ssnd + 4), 0u);
        const Outcome o = convertAudio(in, out, AIFF);
        ASSERT_TRUE(o.converted) << o.errorText;
        const std::vector<int16_t> got = samplesOf(out);
        EXPECT_EQ(got.size() / 2, (file.size() - ssnd - 16) / 4) << "the whole frames held";
        expectSameSound(got, soxSamples(in));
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
