// MOV files as other programs write them (ffmpeg, GStreamer's qtmux, libquicktime's own
// writer), made in the run: each converts to the very bytes it converted to when the
// program read MOV files through libquicktime (the checksums were taken from that
// program), and those it could not open convert now.
#include "video_fixtures.h"

#include <algorithm>
#include <cstdlib>

using namespace kvtest;

namespace {

struct WriterCase {
    const char *name;
    const char *writer; // "ffmpeg", "gst" or "lqt"
    const char *command; // @OUT@ stands for the file; for ffmpeg the arguments after -y
    const char *patch;   // nullptr, or the video code written over the writer's "jpeg"
    const char *md5;     // of the AVI output
};

// ffmpeg inputs: 48x32 test pictures at 25 fps and a mono tone.
#define FF_VIDEO "-f lavfi -i testsrc2=size=48x32:rate=25:duration=1.2 "
#define FF_TONE(rate) "-f lavfi -i sine=frequency=330:sample_rate=" #rate ":duration=1.2 "
// GStreamer branches: 30 test pictures at 25 fps; a mono tone of the given sample format
// in 12 buffers of a tenth of a second.
#define GST_VIDEO(w, h) "videotestsrc num-buffers=30 ! video/x-raw,width=" #w ",height=" #h ",framerate=25/1 ! jpegenc ! "
#define GST_TONE(format, rate, tenth)                                                                           \
    "audiotestsrc num-buffers=12 samplesperbuffer=" #tenth " ! audio/x-raw,format=" #format ",channels=1,rate=" #rate \
    " ! m. "

const WriterCase kWriters[] = {
    {"ffmpeg_jpeg_no_sound", "ffmpeg", FF_VIDEO "-c:v mjpeg -q:v 4 -f mov @OUT@", nullptr,
     "b8d58283acd32176024b7c183527878a"},
    {"ffmpeg_jpeg_faststart_twos16_44100", "ffmpeg",
     FF_VIDEO FF_TONE(44100) "-c:v mjpeg -q:v 4 -c:a pcm_s16be -ac 1 -movflags +faststart -f mov @OUT@", nullptr, "4b7942f7c2548616f3d3b19af0349d59"},
    {"ffmpeg_mjpa_raw8_22050", "ffmpeg", FF_VIDEO FF_TONE(22050) "-c:v mjpeg -tag:v mjpa -c:a pcm_u8 -ac 1 -f mov @OUT@",
     nullptr, "8c2cc77c907cd8f4c16389504d3a2561"},
    {"ffmpeg_mjpg_twos8_16000", "ffmpeg", FF_VIDEO FF_TONE(16000) "-c:v mjpeg -c:a pcm_s8 -ac 1 -f mov @OUT@", "mjpg",
     "42ac1e578ec46f6bc2b14c9b391b9271"},
    {"ffmpeg_mjpg_capitals_faststart_raw8_8000", "ffmpeg",
     FF_VIDEO FF_TONE(8000) "-c:v mjpeg -c:a pcm_u8 -ac 1 -movflags +faststart -f mov @OUT@", "MJPG", "9a27418d4aeba81513c8bc0ed347f323"},
    {"ffmpeg_edit_list_twos16_11025", "ffmpeg",
     "-copyts -itsoffset 0.3 " FF_VIDEO FF_TONE(11025) "-c:v mjpeg -c:a pcm_s16be -ac 1 -f mov @OUT@", nullptr, "cb4a422434b510fbb24da463b77cce31"},
    {"ffmpeg_two_video_tracks_twos16_48000", "ffmpeg",
     FF_VIDEO FF_TONE(48000) "-f lavfi -i testsrc=size=32x16:rate=10:duration=1 "
                             "-map 0:v -map 2:v -map 1:a -c:v mjpeg -c:a pcm_s16be -ac 1 -f mov @OUT@",
     // Its sound now has the exact length of 1.2 s at 44100 Hz (52920 frames, 2 more than
     // before: the rate conversion carries its fraction across chunks); frames unchanged.
     nullptr, "6ec3a698349d4e3eda009f1a68f22b05"},
    {"gst_jpeg_twos16_22050", "gst", GST_VIDEO(48, 32) "qtmux name=m ! filesink location=@OUT@ " GST_TONE(S16BE, 22050, 2205),
     nullptr, "b68f420a5b23a6cc5ab2f0d1c6744f3a"},
    {"gst_jpeg_faststart_raw8_11025", "gst",
     GST_VIDEO(48, 32) "qtmux name=m faststart=true ! filesink location=@OUT@ " GST_TONE(U8, 11025, 1102), nullptr, "3c9415919d34236272be8b298043454c"},
    {"gst_two_video_tracks_twos8_32000", "gst",
     GST_VIDEO(48, 32) "qtmux name=m ! filesink location=@OUT@ " GST_VIDEO(16, 16) "m. " GST_TONE(S8, 32000, 3200), nullptr,
     "d84eae23026090c0ebe1f71cd529b980"},
    {"lqt_jpeg_no_sound", "lqt", "jpeg 25", nullptr, "02029adc320efb41186d856afe455ac6"},
    {"lqt_jpeg_raw8_11025", "lqt", "jpeg 25 'raw ' 8 11025", nullptr, "673aa4fde01f22310d9462fda9455e63"},
    {"lqt_jpeg_twos8_8000", "lqt", "jpeg 25 twos 8 8000", nullptr, "b57f155b1fe46a19a41a691904faef39"},
    {"lqt_jpeg_twos16_44100", "lqt", "jpeg 25 twos 16 44100", nullptr, "17c54fd334a28882bd96fc236f2a7ad8"},
};

std::string replaced(std::string text, const std::string &what, const std::string &with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// Writes the case's file; false (with the reason) when its writer is not installed.
bool write(const WriterCase &c, const std::string &file, std::string *missing)
{
    const std::string quoted = shellQuoted(file);
    const std::string writer = c.writer;
    if (writer == "gst" && !(haveProgram("gst-launch-1.0") && sh("gst-inspect-1.0 qtmux >/dev/null 2>&1"))) {
        *missing = "gst-launch-1.0 with qtmux";
        return false;
    }
    std::string command;
    if (writer == "ffmpeg")
        command = "ffmpeg -nostdin -v error -y -fflags +bitexact " + replaced(c.command, "@OUT@", quoted);
    else if (writer == "gst")
        command = "gst-launch-1.0 -q " + replaced(c.command, "@OUT@", quoted) + " >/dev/null";
    else
        command = shellQuoted(KV_LQT_WRITER) + " " + quoted + " " + c.command + " 2>/dev/null";
    EXPECT_TRUE(sh(command)) << command;
    if (c.patch != nullptr) {
        Bytes b = readFile(file);
        const size_t code = findTag(b, "jpeg", findTag(b, "stsd"));
        EXPECT_NE(code, std::string::npos);
        if (code != std::string::npos)
            std::copy(c.patch, c.patch + 4, b.begin() + static_cast<long>(code));
        writeFile(file, b);
    }
    return true;
}

class MovWriters : public testing::TestWithParam<WriterCase> {};

TEST_P(MovWriters, ConvertToTheSameBytesAsBefore)
{
    const WriterCase &c = GetParam();
    ScratchDir dir("kv", true);
    const std::string in = dir.file(std::string(c.name) + ".mov"), out = dir.file("Ausgabe ö.avi");
    std::string missing;
    if (!write(c, in, &missing))
        GTEST_SKIP() << missing << " is not installed";
    CVT_Request request;
    fillRequest(&request, CVT_INPUT_MOV, out);
    ASSERT_TRUE(convertVideo(in, out, &request)) << request.errorText;
    const std::string md5 = run("md5sum < " + shellQuoted(out) + " | cut -c1-32");
    if (std::getenv("KV_PRINT_SUMS") != nullptr)
        std::printf("SUM %s %s", c.name, md5.c_str());
    EXPECT_EQ(md5, std::string(c.md5) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Files, MovWriters, testing::ValuesIn(kWriters),
                         [](const testing::TestParamInfo<WriterCase> &i) { return std::string(i.param.name); });

// Frames of 4:2:2 and 4:4:4 chroma from other writers, libquicktime's own Motion-JPEG A
// among them: the first reader crashed on them while it opened the file, and they were
// refused. They convert with every frame as stored.
struct ChromaCase {
    WriterCase file;
    const char *chroma;
    bool sound;
};

const ChromaCase kChromas[] = {
    {{"lqt_mjpa_422_no_sound", "lqt", "mjpa 25", nullptr, nullptr}, "yuvj422p", false},
    {{"lqt_mjpa_422_twos16_22050", "lqt", "mjpa 25 twos 16 22050", nullptr, nullptr}, "yuvj422p", true},
    {{"gst_jpeg_422_raw8_11025", "gst",
      "videotestsrc num-buffers=30 ! video/x-raw,format=Y42B,width=48,height=32,framerate=25/1 ! jpegenc ! "
      "qtmux name=m ! filesink location=@OUT@ " GST_TONE(U8, 11025, 1102),
      nullptr, nullptr},
     "yuvj422p", true},
    {{"gst_jpeg_444_no_sound", "gst",
      "videotestsrc num-buffers=30 ! video/x-raw,format=Y444,width=48,height=32,framerate=25/1 ! jpegenc ! "
      "qtmux ! filesink location=@OUT@",
      nullptr, nullptr},
     "yuvj444p", false},
};

class MovChroma : public testing::TestWithParam<ChromaCase> {};

TEST_P(MovChroma, ConvertsWithEveryFrameAsStored)
{
    const ChromaCase &c = GetParam();
    ScratchDir dir("kv", true);
    const std::string in = dir.file(std::string(c.file.name) + ".mov"), out = dir.file("Ausgabe ö.avi");
    std::string missing;
    if (!write(c.file, in, &missing))
        GTEST_SKIP() << missing << " is not installed";
    const std::string probe = "ffprobe -v error -select_streams v:0 -show_entries stream=pix_fmt -of csv=p=0 ";
    ASSERT_EQ(run(probe + shellQuoted(in)), std::string(c.chroma) + "\n");
    CVT_Request request;
    fillRequest(&request, CVT_INPUT_MOV, out);
    ASSERT_TRUE(convertVideo(in, out, &request)) << request.errorText;
    const std::string sums = packetSums(in);
    EXPECT_GE(std::count(sums.begin(), sums.end(), '\n'), 25);
    EXPECT_EQ(packetSums(out), sums);
    EXPECT_EQ(run(probe + shellQuoted(out)), std::string(c.chroma) + "\n");
    EXPECT_EQ(decodeErrors(out), "");
    EXPECT_EQ(streamsOf(probeStreams(out), "audio").size(), c.sound ? 1u : 0u);
    if (c.sound)
        EXPECT_NEAR(audioSeconds(out), audioSeconds(in), 0.05);
}

INSTANTIATE_TEST_SUITE_P(Files, MovChroma, testing::ValuesIn(kChromas),
                         [](const testing::TestParamInfo<ChromaCase> &i) { return std::string(i.param.file.name); });

} // namespace
