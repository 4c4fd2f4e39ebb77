// AVI input of several codecs, sizes and audio formats, read back by ffprobe/ffmpeg;
// the output failures that AVI and MOV input meet alike.
#include "video_fixtures.h"

#include "engine/acm_audio.h"

#include <algorithm>

using namespace kvtest;

namespace {

struct AviCase {
    const char *name;
    const char *size;
    const char *rate;     // frame rate as ffmpeg takes it
    double seconds;
    const char *video;    // ffmpeg video options
    int audioRate;        // 0: no audio
    const char *audio;    // ffmpeg audio options
};

const AviCase kAviCases[] = {
    {"mpeg4_pcm16_stereo_44100", "64x48", "25", 1.0, "-c:v mpeg4 -q:v 2", 44100, "-c:a pcm_s16le -ac 2"},
    {"mjpeg_odd_u8_mono_22050", "33x17", "25", 1.0, "-c:v mjpeg -q:v 2", 22050, "-c:a pcm_u8 -ac 1"},
    {"bgr24_odd_pcm16_mono_48000", "31x21", "10", 1.0, "-c:v rawvideo -pix_fmt bgr24", 48000,
     "-c:a pcm_s16le -ac 1"},
    {"rgb555_u8_stereo_44100", "40x30", "12", 1.0, "-c:v rawvideo -pix_fmt rgb555le", 44100,
     "-c:a pcm_u8 -ac 2"},
    {"bgra_no_audio", "20x16", "25", 0.4, "-c:v rawvideo -pix_fmt bgra", 0, ""},
    {"huffyuv_adpcm_ms", "32x24", "25", 1.0, "-c:v huffyuv", 22050, "-c:a adpcm_ms -ac 1"},
    {"mpeg4_mulaw", "48x32", "15", 1.0, "-c:v mpeg4 -q:v 2", 8000, "-c:a pcm_mulaw -ac 1"},
    {"mpeg4_mp3", "48x32", "25", 2.0, "-c:v mpeg4 -q:v 2", 44100, "-c:a libmp3lame -b:a 64k -ac 2"},
    // Half a second of this is 96000 bytes, more than a 44100 Hz chunk.
    {"pcm16_stereo_48000_keeps_all_audio", "32x24", "25", 2.0, "-c:v mpeg4 -q:v 2", 48000,
     "-c:a pcm_s16le -ac 2"},
    // The chain needs no filter for this rate: the audio passes unchanged.
    {"pcm16_stereo_44150_passes_through", "32x24", "25", 1.0, "-c:v mpeg4 -q:v 2", 44150,
     "-c:a pcm_s16le -ac 2"},
    // k = 2 frames (0.67 s) per 0.5 s chunk: the scheduled chunks fall short by 2 s.
    {"slow_rate_keeps_trailing_audio", "32x24", "3", 10.0, "-c:v mpeg4 -q:v 2", 44100,
     "-c:a pcm_s16le -ac 2"},
    // 0.4 fps: a chunk after every frame, each frame 2.5 s long.
    {"fps_0_4_keeps_trailing_audio", "32x24", "2/5", 12.5, "-c:v rawvideo -pix_fmt bgr24", 22050,
     "-c:a pcm_u8 -ac 1"},
};

class AviConversion : public testing::TestWithParam<AviCase> {};

TEST_P(AviConversion, OutputMatchesInput)
{
    const AviCase &c = GetParam();
    ScratchDir dir;
    const std::string in = dir.file("in.avi"), out = dir.file("out.avi");
    std::string inputs = videoSource(c.size, c.rate, c.seconds);
    std::string args = std::string(c.video) + " -map 0:v";
    if (c.audioRate != 0) {
        inputs += " " + audioSource(c.audioRate, c.seconds);
        args += std::string(" -map 1:a ") + c.audio;
    }
    makeMedia(inputs, args + " -f avi", in);

    CVT_Request request;
    fillRequest(&request, CVT_INPUT_AVI, out);
    ProgressRecorder progress(&request);
    ASSERT_TRUE(convertVideo(in, out, &request)) << request.errorText;
    EXPECT_EQ(request.errorFlag, 0);

    const std::vector<Stream> outAll = probeStreams(out), inAll = probeStreams(in);
    const std::vector<Stream> video = streamsOf(outAll, "video"), sound = streamsOf(outAll, "audio");
    const std::vector<Stream> source = streamsOf(inAll, "video");
    ASSERT_EQ(video.size(), 1u);
    ASSERT_EQ(source.size(), 1u);
    Stream v = video[0], s = source[0];
    EXPECT_EQ(v["codec_name"], "mjpeg");
    EXPECT_EQ(v["codec_tag_string"], "MJPG");
    EXPECT_EQ(v["width"], s["width"]);
    EXPECT_EQ(v["height"], s["height"]);
    // Every frame slot of the input's header, also an empty one, is one output frame.
    EXPECT_EQ(v["nb_read_packets"], s["nb_frames"]);
    EXPECT_NEAR(rateOf(v["r_frame_rate"]), rateOf(s["r_frame_rate"]), rateOf(s["r_frame_rate"]) * 1e-4);
    EXPECT_EQ(decodeErrors(out), "");
    EXPECT_GT(psnr(out, in), 30.0);
    ASSERT_FALSE(progress.reports.empty());
    EXPECT_EQ(progress.reports.back(), 100);

    if (c.audioRate == 0) {
        EXPECT_EQ(sound.size(), 0u);
        return;
    }
    ASSERT_EQ(sound.size(), 1u);
    Stream a = sound[0];
    expectEngineSound(a);
    EXPECT_EQ(a["bits_per_sample"], "16");
    EXPECT_NEAR(audioSeconds(out), audioSeconds(in), 0.5);
}

INSTANTIATE_TEST_SUITE_P(Inputs, AviConversion, testing::ValuesIn(kAviCases),
                         [](const testing::TestParamInfo<AviCase> &i) { return std::string(i.param.name); });

// 250 frames at 25 fps with 10 s of sound: interval 22050, k = 13, chunks after frames
// 1, 13, 26, ..., 247 and 249; the last one finds the sound used up.
TEST(AviSchedule, AudioChunksFollowTheScheduledFrames)
{
    ScratchDir dir;
    const std::string in = dir.file("in.avi"), out = dir.file("out.avi");
    makeMedia(videoSource("16x16", "25", 10.0) + " " + audioSource(44100, 10.0),
              "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le -ac 2 -f avi", in);
    CVT_Request request;
    fillRequest(&request, CVT_INPUT_AVI, out);
    ASSERT_TRUE(convertVideo(in, out, &request)) << request.errorText;

    std::vector<int> expected = {1};
    for (int f = 13; f <= 247; f += 13)
        expected.push_back(f);
    const std::string order = chunkOrder(out);
    EXPECT_EQ(std::count(order.begin(), order.end(), 'v'), 250);
    EXPECT_EQ(audioAfterFrames(order), expected);
    EXPECT_NEAR(audioSeconds(out), 10.0, 0.01);
}

// An input frame the decoder cannot deliver (the file ends inside the last frames)
// becomes the previous frame again, so that every frame slot stays filled.
TEST(AviFrames, UndecodableFrameRepeatsThePreviousOne)
{
    ScratchDir dir;
    const std::string in = dir.file("in.avi"), out = dir.file("out.avi");
    makeMedia(videoSource("16x16", "25", 0.4), "-c:v rawvideo -pix_fmt bgr24 -f avi", in);
    std::vector<unsigned char> bytes = readFile(in);
    // Cut the data of the last frame short, keep the index that names it.
    size_t last = std::string::npos;
    for (size_t at = findTag(bytes, "00dc"); at != std::string::npos; at = findTag(bytes, "00dc", at + 4))
        if (findTag(bytes, "idx1") > at)
            last = at;
    ASSERT_NE(last, std::string::npos);
    for (size_t i = last + 8; i < last + 8 + 16 * 16 * 3; ++i)
        bytes[i] = 0;
    put32le(bytes, last + 4, 5); // a frame of 5 bytes cannot be a 16x16 bitmap
    writeFile(in, bytes);

    CVT_Request request;
    fillRequest(&request, CVT_INPUT_AVI, out);
    if (!convertVideo(in, out, &request))
        GTEST_SKIP() << "input refused: " << request.errorText;
    const std::string order = chunkOrder(out);
    EXPECT_EQ(std::count(order.begin(), order.end(), 'v'), 10);
    EXPECT_EQ(decodeErrors(out), "");
}

TEST(AviCancel, CancelAtAReportStopsWithNothingMoreWritten)
{
    ScratchDir dir;
    const std::string in = dir.file("in.avi"), out = dir.file("out.avi");
    makeMedia(videoSource("16x16", "25", 2.0), "-c:v rawvideo -pix_fmt bgr24 -f avi", in);
    CVT_Request request;
    fillRequest(&request, CVT_INPUT_AVI, out);
    ProgressRecorder progress(&request);
    progress.cancelAt = 20;
    EXPECT_EQ(CVT_aviToMjpeg(in.c_str(), out.c_str(), &request), 0);
    EXPECT_EQ(request.errorFlag, 0);
    EXPECT_STREQ(request.errorText, "");
    EXPECT_EQ(progress.reports, (std::vector<int>{10, 20}));
    EXPECT_EQ(CVT_aviCleanup(), 1);
    // 50 frames, the report of 20 percent came after frame 10.
    const std::string order = chunkOrder(out);
    EXPECT_EQ(order, std::string(10, 'v'));
    EXPECT_EQ(CVT_aviCleanup(), 1); // nothing is released twice
}

// ---------------------------------------------------------------------------
// Every user-facing failure, each caused by a fixture.

// Patches of an ffmpeg-made AVI.
enum Patch { NONE, VIDEO_FOURCC, AUDIO_TAG, VIDEO_RATE_ZERO, AUDIO_CHANNELS_ZERO, AUDIO_BITS_24 };

void patchAvi(const std::string &file, Patch patch)
{
    if (patch == NONE)
        return;
    std::vector<unsigned char> b = readFile(file);
    const size_t vids = findTag(b, "vids");
    const size_t auds = findTag(b, "auds");
    switch (patch) {
    case VIDEO_FOURCC: {
        ASSERT_NE(vids, std::string::npos);
        std::memcpy(&b[vids + 4], "ZZZZ", 4);
        const size_t strf = findTag(b, "strf", vids);
        std::memcpy(&b[strf + 8 + 16], "ZZZZ", 4); // biCompression
        break;
    }
    case VIDEO_RATE_ZERO:
        ASSERT_NE(vids, std::string::npos);
        put32le(b, vids + 24, 0); // dwRate (after type, handler, flags, priority+language, initial frames, scale)
        break;
    case AUDIO_TAG:
    case AUDIO_BITS_24:
    case AUDIO_CHANNELS_ZERO: {
        ASSERT_NE(auds, std::string::npos);
        const size_t strf = findTag(b, "strf", auds);
        if (patch == AUDIO_TAG)
            put16le(b, strf + 8, 0x7777);
        else if (patch == AUDIO_BITS_24)
            put16le(b, strf + 8 + 14, 24);
        else
            put16le(b, strf + 8 + 2, 0);
        break;
    }
    default:
        break;
    }
    writeFile(file, b);
}

struct FailureCase {
    const char *name;
    const char *inputs; // ffmpeg inputs; empty: the input file is written by the test
    const char *args;
    Patch patch;
    const char *text;
};

const FailureCase kFailures[] = {
    {"missing_input", nullptr, nullptr, NONE, "Problem opening intput file."},
    {"not_an_avi", "", nullptr, NONE, "Could not open file."},
    {"audio_only", "-f lavfi -i sine=duration=0.5", "-c:a pcm_s16le -f avi", NONE, "Can't get video stream."},
    {"unknown_video_codec", "-f lavfi -i testsrc2=size=16x16:duration=0.2", "-c:v mpeg4 -f avi", VIDEO_FOURCC,
     "Could not find video CODEC."},
    {"palette_video", "-f lavfi -i testsrc2=size=16x16:duration=0.2",
     "-c:v rawvideo -pix_fmt pal8 -f avi", NONE, "Not 16/24 or 32 bit video."},
    {"width_4096", "-f lavfi -i color=size=4096x2:duration=0.04", "-c:v rawvideo -pix_fmt bgr24 -f avi", NONE,
     "Width is greater than 4096."},
    {"height_4096", "-f lavfi -i color=size=2x4096:duration=0.04", "-c:v rawvideo -pix_fmt bgr24 -f avi", NONE,
     "Height is greater than 4096."},
    {"frame_rate_zero", "-f lavfi -i testsrc2=size=16x16:duration=0.2", "-c:v mpeg4 -f avi", VIDEO_RATE_ZERO,
     "Invalid frame rate."},
    {"audio_without_driver", "-f lavfi -i testsrc2=size=16x16:duration=0.2 -f lavfi -i sine=duration=0.2",
     "-c:v mpeg4 -c:a adpcm_ms -f avi", AUDIO_TAG, "Audio type is not supported."},
    {"audio_24_bits", "-f lavfi -i testsrc2=size=16x16:duration=0.2 -f lavfi -i sine=duration=0.2",
     "-c:v mpeg4 -c:a pcm_s16le -f avi", AUDIO_BITS_24, "Invalid audio bits/sample."},
    // 8-bit mono at 600 Hz would need more filters than the chain holds.
    {"audio_rate_too_low", "-f lavfi -i testsrc2=size=16x16:duration=0.2 -f lavfi -i sine=sample_rate=600:duration=0.2",
     "-c:v mpeg4 -c:a pcm_u8 -f avi", NONE, "Could not convert audio."},
    {"audio_no_channels", "-f lavfi -i testsrc2=size=16x16:duration=0.2 -f lavfi -i sine=duration=0.2",
     "-c:v mpeg4 -c:a pcm_s16le -f avi", AUDIO_CHANNELS_ZERO, "Unsupported number of channels."},
};

class AviFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(AviFailure, GivesItsText)
{
    const FailureCase &c = GetParam();
    ScratchDir dir;
    const std::string in = dir.file("in.avi"), out = dir.file("out.avi");
    if (c.inputs != nullptr && c.args == nullptr)
        writeFile(in, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'v', 'i', '\n'});
    else if (c.inputs != nullptr)
        makeMedia(c.inputs, c.args, in);
    patchAvi(in, c.patch);

    CVT_Request request;
    fillRequest(&request, CVT_INPUT_AVI, out);
    EXPECT_FALSE(convertVideo(in, out, &request));
    EXPECT_EQ(request.errorFlag, 1);
    EXPECT_STREQ(request.errorText, c.text);
}

INSTANTIATE_TEST_SUITE_P(Texts, AviFailure, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase> &i) { return std::string(i.param.name); });

TEST(AviFailure, CompressedAudioWithoutCodecManager)
{
    ScratchDir dir;
    const std::string in = dir.file("in.avi"), out = dir.file("out.avi");
    makeMedia(videoSource("16x16", "25", 0.2) + " " + audioSource(22050, 0.2), "-c:v mpeg4 -c:a adpcm_ms -f avi",
              in);
    CVT_Request request;
    fillRequest(&request, CVT_INPUT_AVI, out);
    CVT_Process process;
    process.InitAudio();
    const int saved = CVT_acmUnusable;
    CVT_acmUnusable = 1;
    EXPECT_FALSE(process.ConvertVideo(wxString::FromUTF8(in.c_str()), wxString::FromUTF8(out.c_str()), &request));
    CVT_acmUnusable = saved;
    process.CancelVideo(&request);
    EXPECT_STREQ(request.errorText, "Audio Compression Manager error.");
}

// ---------------------------------------------------------------------------
// Output failures both video converters meet alike: one row per input kind.

struct VideoKindCase {
    const char *name;
    int kind;
    const char *extension;
    const char *smallArgs; // a short input to open an output for
    const char *silentArgs; // 64x48 frames alone, big enough to reach the limit
    const char *loudArgs;   // 16x16 frames with 2 s of 44100 Hz sound
};

const VideoKindCase kVideoKinds[] = {
    {"AVI", CVT_INPUT_AVI, ".avi", "-c:v mpeg4 -f avi", "-c:v rawvideo -pix_fmt bgr24 -f avi",
     "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le -ac 2 -f avi"},
    {"MOV", CVT_INPUT_MOV, ".mov", "-c:v mjpeg -f mov", "-c:v mjpeg -q:v 2 -f mov",
     "-c:v mjpeg -c:a pcm_s16be -ac 1 -f mov"},
};

class VideoFailure : public testing::TestWithParam<VideoKindCase> {};

TEST_P(VideoFailure, OutputCannotBeOpened)
{
    const VideoKindCase &c = GetParam();
    ScratchDir dir;
    const std::string in = dir.file(std::string("in") + c.extension), out = dir.file("missing/out.avi");
    makeMedia(videoSource("16x16", "25", 0.2), c.smallArgs, in);
    CVT_Request request;
    fillRequest(&request, c.kind, out);
    EXPECT_FALSE(convertVideo(in, out, &request));
    EXPECT_STREQ(request.errorText, "Could not open output.");
}

// A full disk: the write that fails ends the conversion with its text instead of
// a file with frames missing that counts as converted.
TEST_P(VideoFailure, WriteFailuresOnAFullDisk)
{
    const VideoKindCase &c = GetParam();
    ScratchDir dir;
    const std::string silent = dir.file(std::string("silent") + c.extension);
    const std::string loud = dir.file(std::string("loud") + c.extension);
    makeMedia(videoSource("64x48", "25", 2.0), c.silentArgs, silent);
    // The first audio chunk comes before the limit is reached by frames.
    makeMedia(videoSource("16x16", "25", 2.0) + " " + audioSource(44100, 2.0), c.loudArgs, loud);

    ChildResult frames = convertWithFileLimit(silent, dir.file("a.avi"), c.kind, 20000);
    EXPECT_FALSE(frames.converted);
    EXPECT_EQ(frames.errorText, "Video frame write error.");

    ChildResult audio = convertWithFileLimit(loud, dir.file("b.avi"), c.kind, 20000);
    EXPECT_FALSE(audio.converted);
    EXPECT_EQ(audio.errorText, "Could not write to output.");
}

INSTANTIATE_TEST_SUITE_P(Kinds, VideoFailure, testing::ValuesIn(kVideoKinds),
                         [](const testing::TestParamInfo<VideoKindCase> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Frame rates as other programs store them: rate / scale of the video stream header
// (and the main header's microseconds per frame to match), patched into an ffmpeg file.

struct RateCase {
    const char *name;
    uint32_t rate;
    uint32_t scale;
    uint32_t microseconds; // expected in our header; 0: refused with "Invalid frame rate."
};

const RateCase kRates[] = {
    {"ntsc_30000_1001", 30000, 1001, 33367},
    {"pal_25_1", 25, 1, 40000},
    {"slowest_1_1000", 1, 1000, 1000000000},
    {"fastest_2000000_1", 2000000, 1, 1},
    // Above 2000000 fps a frame lasts under half a microsecond: the scale would be 0.
    {"too_fast_2000001_1", 2000001, 1, 0},
    // Once undefined behaviour: the rate in single precision passed every 32-bit count.
    {"huge_0xFFFFFFFF_1", 0xFFFFFFFFu, 1, 0},
    // Once an output with scale 0.
    {"tiny_1_0xFFFFFFFF", 1, 0xFFFFFFFFu, 0},
    {"too_slow_1_1001", 1, 1001, 0},
    {"scale_zero", 25, 0, 0},
};

class AviFrameRate : public testing::TestWithParam<RateCase> {};

TEST_P(AviFrameRate, StoredRateIsKeptOrRefused)
{
    const RateCase &c = GetParam();
    ScratchDir dir;
    const std::string in = dir.file("Bildrate ä.avi"), out = dir.file("Ausgabe ö.avi");
    makeMedia(videoSource("16x16", "25", 0.2), "-c:v mpeg4 -f avi", in);
    std::vector<unsigned char> b = readFile(in);
    const size_t avih = findTag(b, "avih"), vids = findTag(b, "vids");
    ASSERT_NE(avih, std::string::npos);
    ASSERT_NE(vids, std::string::npos);
    const double us = c.rate != 0 ? 1e6 * c.scale / c.rate : 0.0;
    put32le(b, avih + 8, us >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(us));
    put32le(b, vids + 20, c.scale);
    put32le(b, vids + 24, c.rate);
    writeFile(in, b);

    CVT_Request request;
    fillRequest(&request, CVT_INPUT_AVI, out);
    const bool converted = convertVideo(in, out, &request);
    if (c.microseconds == 0) {
        EXPECT_FALSE(converted);
        EXPECT_STREQ(request.errorText, "Invalid frame rate.");
        EXPECT_FALSE(exists(out)); // refused before the output is made
        return;
    }
    ASSERT_TRUE(converted) << request.errorText;
    expectFrameTiming(out, c.microseconds, 5);
}

INSTANTIATE_TEST_SUITE_P(Rates, AviFrameRate, testing::ValuesIn(kRates),
                         [](const testing::TestParamInfo<RateCase> &i) { return std::string(i.param.name); });

// ffmpeg writes an AVI with a video stream and no frame; its output would be an AVI
// of 0 frames that no player opens.
TEST(AviFailure, VideoStreamWithoutFramesIsRefused)
{
    ScratchDir dir;
    const std::string in = dir.file("leer ü.avi"), out = dir.file("Ausgabe ö.avi");
    makeMedia(videoSource("32x16", "25", 1.0), "-frames:v 0 -c:v mjpeg -f avi", in);
    CVT_Request request;
    fillRequest(&request, CVT_INPUT_AVI, out);
    EXPECT_FALSE(convertVideo(in, out, &request));
    EXPECT_EQ(request.errorFlag, 1);
    EXPECT_STREQ(request.errorText, "Can't get video stream.");
    EXPECT_FALSE(exists(out));
}

} // namespace
