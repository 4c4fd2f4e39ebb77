// MOV input with Motion-JPEG video: frames copied as stored, mono PCM converted (the
// output failures it shares with AVI input are in the AVI tests' table).
#include "video_fixtures.h"

#include <algorithm>

using namespace kvtest;

namespace {

struct MovCase {
    const char *name;
    const char *audio; // ffmpeg audio options; empty: no audio track
    int audioRate;
    bool audioKept;
    const char *chroma = "yuvj420p"; // of the JPEG frames
};

const MovCase kMovCases[] = {
    {"no_audio", "", 0, false},
    {"raw_u8_mono_22050", "-c:a pcm_u8 -ac 1", 22050, true},
    {"twos_s16be_mono_44100", "-c:a pcm_s16be -ac 1", 44100, true},
    // Rates above 65535 Hz are stored as "lpcm", which is dropped.
    {"lpcm_s16be_mono_96000_dropped", "-c:a pcm_s16be -ac 1", 96000, false},
    {"twos_stereo_dropped", "-c:a pcm_s16be -ac 2", 44100, false},
    {"other_codec_dropped", "-c:a pcm_s16le -ac 1", 44100, false},
    // Frames of 4:2:2 (QuickTime's Photo-JPEG, many cameras) and 4:4:4 chroma made the
    // first reader crash while it opened the file: they were refused.
    {"chroma_422_no_audio", "", 0, false, "yuvj422p"},
    {"chroma_422_twos_s16be_mono_22050", "-c:a pcm_s16be -ac 1", 22050, true, "yuvj422p"},
    {"chroma_444_no_audio", "", 0, false, "yuvj444p"},
    {"chroma_444_raw_u8_mono_11025", "-c:a pcm_u8 -ac 1", 11025, true, "yuvj444p"},
};

class MovConversion : public testing::TestWithParam<MovCase> {};

TEST_P(MovConversion, FramesAreCopiedAndAudioConverted)
{
    const MovCase &c = GetParam();
    ScratchDir dir;
    const std::string in = dir.file("in.mov"), out = dir.file("out.avi");
    std::string inputs = videoSource("33x17", "25", 2.0);
    std::string args = std::string("-c:v mjpeg -q:v 3 -pix_fmt ") + c.chroma + " -map 0:v";
    if (c.audioRate != 0) {
        inputs += " " + audioSource(c.audioRate, 2.0);
        args += std::string(" -map 1:a ") + c.audio;
    }
    makeMedia(inputs, args + " -f mov", in);

    CVT_Request request;
    fillRequest(&request, CVT_INPUT_MOV, out);
    ProgressRecorder progress(&request);
    ASSERT_TRUE(convertVideo(in, out, &request)) << request.errorText;

    const std::vector<Stream> outAll = probeStreams(out);
    const std::vector<Stream> video = streamsOf(outAll, "video"), sound = streamsOf(outAll, "audio");
    const std::vector<Stream> source = streamsOf(probeStreams(in), "video");
    ASSERT_EQ(video.size(), 1u);
    ASSERT_EQ(source.size(), 1u);
    Stream v = video[0], s = source[0];
    EXPECT_EQ(v["codec_name"], "mjpeg");
    EXPECT_EQ(v["width"], s["width"]);
    EXPECT_EQ(v["height"], s["height"]);
    EXPECT_DOUBLE_EQ(rateOf(v["r_frame_rate"]), 25.0);
    const std::string sums = packetSums(in);
    EXPECT_EQ(std::count(sums.begin(), sums.end(), '\n'), 50);
    EXPECT_EQ(packetSums(out), sums);
    EXPECT_EQ(decodeErrors(out), "");
    EXPECT_EQ(run("ffprobe -v error -select_streams v -show_entries stream=pix_fmt -of csv=p=0 " + shellQuoted(out)),
              std::string(c.chroma) + "\n");
    EXPECT_EQ(progress.reports.back(), 100);

    if (!c.audioKept) {
        EXPECT_EQ(sound.size(), 0u);
        return;
    }
    ASSERT_EQ(sound.size(), 1u);
    Stream a = sound[0];
    expectEngineSound(a);
    EXPECT_NEAR(audioSeconds(out), audioSeconds(in), 0.5);
}

INSTANTIATE_TEST_SUITE_P(Inputs, MovConversion, testing::ValuesIn(kMovCases),
                         [](const testing::TestParamInfo<MovCase> &i) { return std::string(i.param.name); });

// The stored samples reach the output unchanged in value: an 8-bit "raw " tone at
// 44100 Hz is only widened and doubled, so its 16-bit output decodes back exactly.
TEST(MovAudio, RawSamplesKeepTheirValues)
{
    ScratchDir dir;
    const std::string in = dir.file("in.mov"), out = dir.file("out.avi");
    makeMedia(videoSource("16x16", "25", 1.0) + " " + audioSource(44100, 1.0),
              "-c:v mjpeg -c:a pcm_u8 -ac 1 -f mov", in);
    CVT_Request request;
    fillRequest(&request, CVT_INPUT_MOV, out);
    ASSERT_TRUE(convertVideo(in, out, &request)) << request.errorText;
    const std::string src = run("ffmpeg -nostdin -v error -i '" + in + "' -f u8 - | md5sum");
    const std::string dst = run("ffmpeg -nostdin -v error -i '" + out + "' -ac 1 -af 'pan=mono|c0=c0' -f u8 - | md5sum");
    EXPECT_EQ(src, dst);
}

TEST(MovProgress, ReportsAtMultiplesOfTheStep)
{
    ScratchDir dir;
    const std::string in = dir.file("in.mov"), out = dir.file("out.avi");
    makeMedia(videoSource("16x16", "100", 10.0), "-c:v mjpeg -q:v 20 -f mov", in);
    CVT_Request request;
    fillRequest(&request, CVT_INPUT_MOV, out);
    ProgressRecorder progress(&request);
    ASSERT_TRUE(convertVideo(in, out, &request)) << request.errorText;

    // 1000 frames: frames 1..9 report 0, frames 100..109 each report 10, the last 100.
    std::vector<int> expected;
    for (int cur = 1; cur <= 1000; ++cur)
        if (cur * 100 / 1000 % 10 == 0)
            expected.push_back(cur * 100 / 1000);
    EXPECT_EQ(progress.reports, expected);
    EXPECT_EQ(std::count(progress.reports.begin(), progress.reports.end(), 10), 10);
    EXPECT_EQ(std::count(progress.reports.begin(), progress.reports.end(), 0), 9);
    EXPECT_EQ(std::count(progress.reports.begin(), progress.reports.end(), 100), 1);
}

TEST(MovCancel, CancelAtAReportStopsWithNothingMoreWritten)
{
    ScratchDir dir;
    const std::string in = dir.file("in.mov"), out = dir.file("out.avi");
    makeMedia(videoSource("16x16", "25", 4.0) + " " + audioSource(22050, 4.0), "-c:v mjpeg -c:a pcm_u8 -f mov", in);
    CVT_Request request;
    fillRequest(&request, CVT_INPUT_MOV, out);
    ProgressRecorder progress(&request);
    progress.cancelAt = 10;
    EXPECT_EQ(CVT_movToMjpeg(in.c_str(), out.c_str(), &request), 0);
    EXPECT_EQ(request.errorFlag, 0);
    EXPECT_EQ(progress.reports, (std::vector<int>{10}));
    EXPECT_EQ(CVT_movCleanup(), 1);
    // 100 frames: the report of 10 percent came after frame 10, whose audio chunk
    // (k = 13) was not due; nothing follows it.
    EXPECT_EQ(chunkOrder(out), "va" + std::string(9, 'v'));
    EXPECT_EQ(CVT_movCleanup(), 1);
}

// With 2 frames, frame 1 is the first and the last but one: one scheduled chunk, and
// the rest of the sound follows the last frame.
TEST(MovSchedule, ShortVideoKeepsAllItsSound)
{
    ScratchDir dir;
    const std::string in = dir.file("in.mov"), out = dir.file("out.avi");
    makeMedia("-f lavfi -i testsrc2=size=16x16:rate=1:duration=2 " + audioSource(22050, 2.0),
              "-c:v mjpeg -c:a pcm_u8 -f mov", in);
    CVT_Request request;
    fillRequest(&request, CVT_INPUT_MOV, out);
    ASSERT_TRUE(convertVideo(in, out, &request)) << request.errorText;
    const std::string order = chunkOrder(out);
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order.substr(0, 3), "vav");
    EXPECT_NEAR(audioSeconds(out), 2.0, 0.05);
}

// ---------------------------------------------------------------------------
// Every user-facing failure, each caused by a fixture.

struct MovFailure {
    const char *name;
    const char *inputs; // nullptr: no input file; empty: a text file
    const char *args;
    int patchBits;      // > 0: the stored sample size of the audio becomes this
    const char *text;
};

const MovFailure kMovFailures[] = {
    {"missing_input", nullptr, nullptr, 0, "Problem opening input file."},
    {"not_a_mov", "", nullptr, 0, "Problem opening input file."},
    {"no_video_track", "-f lavfi -i sine=duration=0.5", "-c:a pcm_s16be -f mov", 0, "No video track."},
    {"not_mjpeg", "-f lavfi -i testsrc2=size=16x16:duration=0.2", "-c:v mpeg4 -f mov", 0,
     "Unsupported file type."},
    {"twos_24_bits", "-f lavfi -i testsrc2=size=16x16:duration=0.2 -f lavfi -i sine=duration=0.2",
     "-c:v mjpeg -c:a pcm_s16be -ac 1 -f mov", 24, "Invalid audio bits/sample."},
};

class MovFailureText : public testing::TestWithParam<MovFailure> {};

TEST_P(MovFailureText, GivesItsText)
{
    const MovFailure &c = GetParam();
    ScratchDir dir;
    const std::string in = dir.file("in.mov"), out = dir.file("out.avi");
    if (c.inputs != nullptr && c.args == nullptr)
        writeFile(in, {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'v', '\n'});
    else if (c.inputs != nullptr)
        makeMedia(c.inputs, c.args, in);
    if (c.patchBits > 0) {
        std::vector<unsigned char> b = readFile(in);
        const size_t twos = findTag(b, "twos", findTag(b, "stsd"));
        ASSERT_NE(twos, std::string::npos);
        // Sample entry: reserved 6, reference 2, version 2, revision 2, vendor 4, channels 2, bits 2.
        b[twos + 4 + 18] = 0;
        b[twos + 4 + 19] = static_cast<unsigned char>(c.patchBits);
        writeFile(in, b);
    }
    CVT_Request request;
    fillRequest(&request, CVT_INPUT_MOV, out);
    EXPECT_FALSE(convertVideo(in, out, &request));
    EXPECT_EQ(request.errorFlag, 1);
    EXPECT_STREQ(request.errorText, c.text);
}

INSTANTIATE_TEST_SUITE_P(Texts, MovFailureText, testing::ValuesIn(kMovFailures),
                         [](const testing::TestParamInfo<MovFailure> &i) { return std::string(i.param.name); });

TEST(MovFailureText, TruncatedFrameData)
{
    ScratchDir dir;
    const std::string in = dir.file("in.mov"), out = dir.file("out.avi");
    makeMedia(videoSource("64x48", "25", 1.0), "-c:v mjpeg -movflags +faststart -f mov", in);
    std::vector<unsigned char> b = readFile(in);
    b.resize(b.size() - b.size() / 4);
    writeFile(in, b);
    CVT_Request request;
    fillRequest(&request, CVT_INPUT_MOV, out);
    EXPECT_FALSE(convertVideo(in, out, &request));
    EXPECT_STREQ(request.errorText, "Video frame read error.");
}

// ---------------------------------------------------------------------------
// Frame rates from the video track's time scale and frame duration, patched into an
// ffmpeg file (ffmpeg writes 25 fps as 512 units of a 12800 scale).

struct MovRate {
    const char *name;
    uint32_t timeScale;
    uint32_t duration;     // of every frame
    uint32_t microseconds; // expected in our header; 0: refused with the text
    const char *text = "Invalid frame rate.";
};

const MovRate kMovRates[] = {
    {"ntsc_30000_1001", 30000, 1001, 33367},
    {"pal_25_1", 25, 1, 40000},
    // Through the interface's float rate this was 599999985.
    {"slow_1_600", 1, 600, 600000000},
    {"huge_0xFFFFFFFF_1", 0xFFFFFFFFu, 1, 0},
    {"fast_0x7FFFFFFF_1", 0x7FFFFFFFu, 1, 0},
    {"tiny_1_0xFFFFFFFF", 1, 0xFFFFFFFFu, 0},
    {"too_slow_1_1001", 1, 1001, 0},
    {"duration_zero", 25, 0, 0},
};

class MovFrameRate : public testing::TestWithParam<MovRate> {};

TEST_P(MovFrameRate, TrackRateIsKeptOrRefused)
{
    const MovRate &c = GetParam();
    ScratchDir dir;
    const std::string in = dir.file("Bildrate ä.mov"), out = dir.file("Ausgabe ö.avi");
    makeMedia(videoSource("16x16", "25", 0.2), "-c:v mjpeg -f mov", in);
    std::vector<unsigned char> b = readFile(in);
    const size_t mdhd = findTag(b, "mdhd"), stts = findTag(b, "stts");
    ASSERT_NE(mdhd, std::string::npos);
    ASSERT_NE(stts, std::string::npos);
    auto putBe32 = [&b](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
    };
    ASSERT_EQ(b[mdhd + 4], 0); // version 0: 32-bit times
    putBe32(mdhd + 16, c.timeScale); // after version and flags, creation and modification
    ASSERT_EQ(b[stts + 11], 1);      // one entry: count, duration
    putBe32(stts + 16, c.duration);
    writeFile(in, b);

    CVT_Request request;
    fillRequest(&request, CVT_INPUT_MOV, out);
    const bool converted = convertVideo(in, out, &request);
    if (c.microseconds == 0) {
        EXPECT_FALSE(converted);
        EXPECT_STREQ(request.errorText, c.text);
        EXPECT_FALSE(exists(out));
        return;
    }
    ASSERT_TRUE(converted) << request.errorText;
    expectFrameTiming(out, c.microseconds, 5);
}

INSTANTIATE_TEST_SUITE_P(Rates, MovFrameRate, testing::ValuesIn(kMovRates),
                         [](const testing::TestParamInfo<MovRate> &i) { return std::string(i.param.name); });

// GStreamer's qtmux and ffmpeg write fragmented movies: their frames and sound are in
// the fragments, not (or only the first's) in the movie's tables. Reading only the
// tables, the output was an AVI of 0 frames that counted as converted; then such files
// were refused. They convert.
struct Fragmented {
    const char *name;
    const char *command; // @OUT@ stands for the file
    bool sound;
};

#define GST_FRAGMENTS                                                                                            \
    "gst-launch-1.0 -q videotestsrc num-buffers=50 ! video/x-raw,width=64,height=48,framerate=25/1 ! jpegenc ! " \
    "qtmux name=m fragment-duration=500 ! filesink location=@OUT@ "
#define FF_FRAGMENTS "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25:duration=2 "

const Fragmented kFragmented[] = {
    {"qtmux", GST_FRAGMENTS, false},
    {"qtmux_twos16_22050", GST_FRAGMENTS "audiotestsrc num-buffers=20 samplesperbuffer=1102 ! "
                                         "audio/x-raw,format=S16BE,channels=1,rate=22050 ! m. ",
     true},
    {"ffmpeg_empty_movie_raw8_11025",
     FF_FRAGMENTS "-f lavfi -i sine=sample_rate=11025:duration=2 -c:v mjpeg -c:a pcm_u8 -ac 1 "
                  "-movflags frag_keyframe+empty_moov -frag_duration 400000 -f mov @OUT@",
     true},
    // The first fragment's frames in the movie's tables: only they were converted, and
    // the output of 1 frame of 50 counted as converted.
    {"ffmpeg_first_fragment_in_the_movie_twos16_22050",
     FF_FRAGMENTS "-f lavfi -i sine=sample_rate=22050:duration=2 -c:v mjpeg -c:a pcm_s16be -ac 1 "
                  "-movflags +frag_keyframe -frag_duration 400000 -f mov @OUT@",
     true},
};

class MovFragmented : public testing::TestWithParam<Fragmented> {};

TEST_P(MovFragmented, ConvertsEveryFrameOfItsFragments)
{
    const Fragmented &c = GetParam();
    if (c.command[0] == 'g' && !sh("command -v gst-launch-1.0 >/dev/null 2>&1 && gst-inspect-1.0 qtmux >/dev/null 2>&1 && "
                                   "gst-inspect-1.0 jpegenc >/dev/null 2>&1"))
        GTEST_SKIP() << "gst-launch-1.0 with qtmux and jpegenc is not installed";
    ScratchDir dir;
    const std::string in = dir.file("Fragmente ä b.mov"), out = dir.file("Ausgabe ö.avi");
    std::string command = c.command;
    command.replace(command.find("@OUT@"), 5, shellQuoted(in));
    ASSERT_TRUE(sh(command + " >/dev/null 2>&1")) << command;
    ASSERT_NE(findTag(readFile(in), "moof"), std::string::npos) << "not fragmented";
    CVT_Request request;
    fillRequest(&request, CVT_INPUT_MOV, out);
    ASSERT_TRUE(convertVideo(in, out, &request)) << request.errorText;
    const std::string sums = packetSums(in);
    EXPECT_EQ(std::count(sums.begin(), sums.end(), '\n'), 50);
    EXPECT_EQ(packetSums(out), sums);
    expectFrameTiming(out, 40000, 50);
    if (c.sound) {
        ASSERT_EQ(streamsOf(probeStreams(out), "audio").size(), 1u);
        EXPECT_NEAR(audioSeconds(out), audioSeconds(in), 0.01);
    } else {
        EXPECT_EQ(streamsOf(probeStreams(out), "audio").size(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, MovFragmented, testing::ValuesIn(kFragmented),
                         [](const testing::TestParamInfo<Fragmented> &i) { return std::string(i.param.name); });

} // namespace

namespace {

// ---------------------------------------------------------------------------
// One table entry of an ffmpeg file patched: each such file is refused with a reason,
// or converts with the frames it truly holds, the sound as far as the file has it.

void putBe32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// Offset of the nth (from 0) atom of a type: its size field.
size_t atomAt(const Bytes &b, const char *type, int nth)
{
    size_t at = findTag(b, type);
    for (int n = 0; n < nth && at != std::string::npos; ++n)
        at = findTag(b, type, at + 4);
    return at == std::string::npos ? at : at - 4;
}

struct MovPatch {
    const char *name;
    const char *atom;
    int track; // 0 video, 1 sound
    std::function<void(Bytes &, size_t at)> apply;
    const char *text; // nullptr: converts
    int frames;       // of the output when it converts
    double seconds;   // of its sound
};

// The last entry of a table whose entries start 16 bytes into the atom.
size_t lastEntry(const Bytes &b, size_t at, size_t entryBytes)
{
    return at + 16 + entryBytes * (be32At(b, at + 12) - 1);
}

// On the first reader these crashed the program (sound chunk), read the chunk table at
// index -1 and gave wrong frames (video chunk), or read past a block of size 0 (time
// table without entries).
const MovPatch kMovPatches[] = {
    {"sound_chunk_of_0xFFFFFFFF_samples", "stsc", 1,
     [](Bytes &b, size_t at) { putBe32(b, lastEntry(b, at, 12) + 4, 0xFFFFFFFFu); }, nullptr, 50, 2.0},
    {"video_chunk_of_0xFFFFFFFF_samples", "stsc", 0,
     [](Bytes &b, size_t at) { putBe32(b, lastEntry(b, at, 12) + 4, 0xFFFFFFFFu); }, nullptr, 50, 2.0},
    {"video_time_to_sample_without_entries", "stts", 0, [](Bytes &b, size_t at) { putBe32(b, at + 12, 0); },
     "Problem opening input file.", 0, 0},
    // The sound then lasts no time: none is read.
    {"sound_time_to_sample_without_entries", "stts", 1, [](Bytes &b, size_t at) { putBe32(b, at + 12, 0); }, nullptr, 50,
     0},
    {"video_chunk_past_the_file", "stco", 0, [](Bytes &b, size_t at) { putBe32(b, lastEntry(b, at, 4), 0x7FFFFFF0u); },
     "Video frame read error.", 0, 0},
    {"sound_chunk_past_the_file", "stco", 1, [](Bytes &b, size_t at) { putBe32(b, lastEntry(b, at, 4), 0x7FFFFFF0u); },
     nullptr, 50, 2.0},
    {"frame_of_size_0", "stsz", 0, [](Bytes &b, size_t at) { putBe32(b, at + 20 + 4 * 20, 0); },
     "Video frame read error.", 0, 0},
    {"frame_of_size_2_to_the_31", "stsz", 0, [](Bytes &b, size_t at) { putBe32(b, at + 20 + 4 * 20, 0x80000000u); },
     "Problem opening input file.", 0, 0},
    // PCM sound's sample size is its description's.
    {"sound_sample_size_2_to_the_31", "stsz", 1, [](Bytes &b, size_t at) { putBe32(b, at + 12, 0x80000000u); }, nullptr,
     50, 2.0},
};

class MovPatched : public testing::TestWithParam<MovPatch> {};

TEST_P(MovPatched, IsRefusedWithAReasonOrConvertsItsTrueFrames)
{
    const MovPatch &c = GetParam();
    ScratchDir dir;
    const std::string in = dir.file("geflickt ä.mov"), out = dir.file("Ausgabe ö.avi");
    // 50 frames and 2 s of 16-bit mono "twos" at 22050 Hz, in chunks of 1024 samples.
    makeMedia(videoSource("32x24", "25", 2.0) + " " + audioSource(22050, 2.0), "-c:v mjpeg -c:a pcm_s16be -ac 1 -f mov",
              in);
    const std::string sums = packetSums(in);
    Bytes b = readFile(in);
    const size_t at = atomAt(b, c.atom, c.track);
    ASSERT_NE(at, std::string::npos);
    c.apply(b, at);
    writeFile(in, b);

    CVT_Request request;
    fillRequest(&request, CVT_INPUT_MOV, out);
    const bool converted = convertVideo(in, out, &request);
    if (c.text != nullptr) {
        EXPECT_FALSE(converted);
        EXPECT_STREQ(request.errorText, c.text);
        EXPECT_FALSE(exists(out));
        return;
    }
    ASSERT_TRUE(converted) << request.errorText;
    // Every frame as stored; of the sound at most its last chunk (68 samples) is lost.
    const std::string got = packetSums(out);
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), c.frames);
    EXPECT_EQ(got, sums);
    EXPECT_EQ(decodeErrors(out), "");
    EXPECT_NEAR(audioSeconds(out), c.seconds, 0.004);
}

INSTANTIATE_TEST_SUITE_P(Tables, MovPatched, testing::ValuesIn(kMovPatches),
                         [](const testing::TestParamInfo<MovPatch> &i) { return std::string(i.param.name); });

} // namespace
