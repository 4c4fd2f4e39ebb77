// Sound and picture together: a white frame and a click at the same time, written by
// ffmpeg, mencoder and GStreamer with and without B-frames, and by a camera whose sound
// header starts its sound late. In our output the click starts at the white frame's
// time, as ffmpeg decodes both.
#include "audio_fixtures.h"
#include "video_fixtures.h"

#include "tests/support/avi_movi.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

using namespace kvtest;

namespace {

constexpr int kRate = 25;

// The source: grey frames, frame `flash` white, and a 1 kHz click of 20 ms whose sound
// starts `soundStart` seconds after the video, at the white frame's time.
std::string flashAndClick(int flash, double soundStart)
{
    char buf[400];
    std::snprintf(buf, sizeof buf,
                  "-f lavfi -i \"color=c=gray:s=320x240:r=%d:d=4,drawbox=w=320:h=240:color=white:t=fill:"
                  "enable='eq(n\\,%d)'\" -f lavfi -i \"aevalsrc='if(between(t\\,%g\\,%g)\\,0.8*sin(2*PI*1000*t)"
                  "\\,0)':s=44100:c=stereo:d=%g\"",
                  kRate, flash, flash / double(kRate) - soundStart, flash / double(kRate) - soundStart + 0.02,
                  4 - soundStart);
    return buf;
}

// Offset of the n-th stream header's "strh" tag.
size_t streamHeader(const Bytes &b, int n)
{
    size_t at = findTag(b, "strh");
    for (int i = 0; i < n && at != std::string::npos; ++i)
        at = findTag(b, "strh", at + 4);
    return at;
}

// dwStart of the sound stream (the second one).
uint32_t soundStart(const std::string &file)
{
    const Bytes b = readFile(file);
    const size_t strh = streamHeader(b, 1);
    if (strh == std::string::npos || strh + 40 > b.size() || tagAt(b, strh + 8) != "auds")
        return UINT32_MAX;
    return le32At(b, strh + 8 + 28);
}

// Frames of the output whose picture is white, as ffmpeg decodes it.
std::vector<int> whiteFrames(const std::string &file)
{
    const std::string raw = run("ffmpeg -nostdin -v error -i " + shellQuoted(file) +
                                " -map 0:v:0 -fps_mode passthrough -vf scale=8:8,format=gray -f rawvideo - 2>/dev/null");
    std::vector<int> white;
    for (size_t f = 0; f + 64 <= raw.size(); f += 64) {
        long sum = 0;
        for (size_t i = f; i < f + 64; ++i)
            sum += static_cast<unsigned char>(raw[i]);
        if (sum > 200 * 64)
            white.push_back(static_cast<int>(f / 64));
    }
    return white;
}

// Seconds to the click's first sample in ffmpeg's decode of the output; -1 for none.
double clickTime(const std::string &file)
{
    const std::vector<int16_t> s = kvaudio::referenceDecode(file);
    for (size_t i = 0; i < s.size(); ++i)
        if (std::abs(s[i]) > 1000)
            return static_cast<double>(i / 2) / 44100.0;
    return -1;
}

struct SyncCase {
    const char *name;
    const char *writer; // "ffmpeg", "mencoder", "gst" or "camera" (ffmpeg, sound header moved)
    const char *options;
    uint32_t soundStart; // the writer's dwStart of the sound, in samples
};

void PrintTo(const SyncCase &c, std::ostream *os) { *os << c.name; }

class AviSync : public ::testing::TestWithParam<SyncCase> {};

// mencoder stores the decoder's reorder delay as the sound's start, and its first
// picture plays with its first sound; the silence before the sound was counted from the
// video's start and the sound came that delay late. ffmpeg and GStreamer start both at
// 0 with B-frames too, and a camera's late sound header is a true delay.
TEST_P(AviSync, SoundWithBFramesCameLateOfItsPicture)
{
    const SyncCase &c = GetParam();
    const std::string writer = c.writer;
    if (!haveProgram(writer == "camera" ? "ffmpeg" : writer == "gst" ? "gst-launch-1.0" : writer))
        GTEST_SKIP() << writer << " missing";
    ScratchDir dir;
    const std::string src = dir.file("source éclair.avi"), in = dir.file("entrée " + writer + ".avi"),
                      out = dir.file("sortie é.avi");
    const int flash = writer == "camera" ? 50 : 25;
    if (writer == "camera") {
        makeMedia(flashAndClick(flash, 0.5), std::string(c.options) + " -c:a pcm_s16le", in);
        Bytes b = readFile(in);
        const size_t strh = streamHeader(b, 1);
        ASSERT_NE(strh, std::string::npos);
        put32le(b, strh + 8 + 28, c.soundStart); // dwStart: the sound plays 0.5 s after the video's start
        writeFile(in, b);
    } else {
        makeMedia(flashAndClick(flash, 0), "-c:v rawvideo -pix_fmt yuv420p -c:a pcm_s16le", src);
        if (writer == "ffmpeg") {
            makeMedia("-i " + shellQuoted(src), std::string(c.options) + " -c:a pcm_s16le", in);
        } else if (writer == "mencoder") {
            ASSERT_TRUE(sh("mencoder -really-quiet " + shellQuoted(src) + " " + c.options + " -oac pcm -o " +
                           shellQuoted(in) + " >/dev/null 2>&1"));
        } else {
            const std::string y4m = dir.file("source é.y4m"), wav = dir.file("source é.wav");
            makeMedia("-i " + shellQuoted(src), "-map 0:v", y4m);
            makeMedia("-i " + shellQuoted(src), "-map 0:a", wav);
            ASSERT_TRUE(sh("gst-launch-1.0 -q avimux name=m ! filesink location=" + shellQuoted(in) +
                           " filesrc location=" + shellQuoted(y4m) + " ! y4mdec ! videoconvert ! " + c.options +
                           " ! queue ! m. filesrc location=" + shellQuoted(wav) +
                           " ! wavparse ! audioconvert ! queue ! m. >/dev/null 2>&1"));
        }
    }
    ASSERT_EQ(soundStart(in), c.soundStart) << "the writer no longer stores what this case shows";
    CVT_Request request;
    fillRequest(&request, CVT_INPUT_AVI, out, 85);
    ASSERT_TRUE(convertVideo(in, out, &request)) << request.errorText;
    const std::vector<int> white = whiteFrames(out);
    ASSERT_EQ(white.size(), 1u) << "the white frame";
    const double picture = white[0] / double(kRate), click = clickTime(out);
    EXPECT_NEAR(click, picture, 0.001) << "white frame " << white[0] << " at " << picture << " s, click at " << click
                                       << " s";
}

INSTANTIATE_TEST_SUITE_P(
    Writers, AviSync,
    ::testing::Values(SyncCase{"ffmpeg_mpeg4_no_B_frames", "ffmpeg", "-c:v mpeg4 -bf 0 -q:v 3", 0},
                      SyncCase{"ffmpeg_xvid_B_frames", "ffmpeg", "-c:v mpeg4 -vtag XVID -bf 2 -q:v 3", 0},
                      SyncCase{"ffmpeg_libx264", "ffmpeg", "-c:v libx264", 0},
                      SyncCase{"mencoder_x264_B_pyramid", "mencoder",
                               "-ovc x264 -x264encopts bframes=2:b_pyramid=normal", 3528},
                      SyncCase{"mencoder_xvid_packed_B_frames", "mencoder",
                               "-ovc xvid -xvidencopts max_bframes=2:packed:bitrate=800", 1764},
                      SyncCase{"gstreamer_x264_B_frames", "gst", "x264enc bframes=2", 0},
                      SyncCase{"camera_sound_half_a_second_late", "camera", "-c:v mjpeg -q:v 3", 22050}),
    [](const ::testing::TestParamInfo<SyncCase> &i) { return std::string(i.param.name); });

// Empty video chunks mid-stream, as ffmpeg writes dropped frames, are frame slots that
// hold the picture before them; those after the last picture hold nothing, and ffmpeg
// shows none. Each of those at the end was served by a seek back to the stream's start
// and a decode of the whole stream (10,000 behind 2 s took minutes, and made as many
// frames). The conversion runs in a child under a generous timeout.
TEST(AviFrameSlots, EmptyVideoChunksAfterTheLastFrameDecodedTheStreamAgain)
{
    constexpr int kPictures = 50, kDropped = 3, kDropAfter = 20, kTrailing = 10000;
    constexpr int kSlots = kPictures + kDropped + kTrailing;
    ScratchDir dir;
    const std::string in = dir.file("entrée vide.avi"), out = dir.file("sortie é.avi");
    makeMedia(videoSource("160x120", "25", kPictures / double(kRate)), "-c:v libx264 -f avi", in);
    rewriteMovi(in, [](std::vector<MoviChunk> &c) {
        insertEmptyChunks(c, "00dc", kDropAfter, kDropped, 0);
        insertEmptyChunks(c, "00dc", SIZE_MAX, kTrailing, 0);
    });
    Bytes b = readFile(in);
    put32le(b, findTag(b, "avih") + 8 + 16, kSlots); // dwTotalFrames
    put32le(b, streamHeader(b, 0) + 8 + 32, kSlots); // dwLength
    writeFile(in, b);
    std::vector<Stream> video = streamsOf(probeStreams(in), "video");
    ASSERT_EQ(video.size(), 1u);
    ASSERT_EQ(video[0]["nb_frames"], std::to_string(kSlots));
    ASSERT_EQ(video[0]["nb_read_packets"], std::to_string(kPictures)) << "ffmpeg reads the pictures alone";

    const std::string answer = answerOfChild([&] {
        alarm(300);
        CVT_Request request;
        fillRequest(&request, CVT_INPUT_AVI, out);
        return convertVideo(in, out, &request) ? std::string("1") : "0" + std::string(request.errorText);
    });
    ASSERT_EQ(answer, "1") << "(nothing: the conversion did not end within 300 s)";
    std::vector<std::string> frames;
    std::istringstream lines(packetSums(out));
    for (std::string line; std::getline(lines, line);)
        frames.push_back(line);
    // ffmpeg times the pictures by their chunks: the slots run to the last picture's.
    const std::string dts = run("ffprobe -v error -select_streams v:0 -show_entries packet=dts -of csv=p=0 " +
                                shellQuoted(in) + " 2>/dev/null");
    const size_t lastLine = dts.find_last_of('\n', dts.size() > 1 ? dts.size() - 2 : 0);
    ASSERT_EQ(frames.size(), size_t(std::atol(dts.c_str() + (lastLine == std::string::npos ? 0 : lastLine + 1)) + 1))
        << "frame slots, ours against ffmpeg's timestamps";
    ASSERT_EQ(frames.size(), size_t(kPictures + kDropped));
    for (int i = kDropAfter; i < kDropAfter + kDropped; ++i)
        EXPECT_EQ(frames[i], frames[kDropAfter - 1]) << "dropped frame " << i;
    EXPECT_NE(frames[kDropAfter + kDropped], frames[kDropAfter - 1]);
    const int last = kPictures + kDropped - 1;
    EXPECT_NE(frames[last], frames[last - 1]);
}

} // namespace
