// Files of the writer as an independent reader (ffprobe / ffmpeg) sees them.
#include "formats/avi.h"

#include "avi_test_util.h"

namespace {

struct Probe {
    std::string streams; // ffprobe's key=value lines
    // ffmpeg's decode output, with stderr merged in. At -v error this is empty unless decoding
    // reported an error.
    std::string decodeErrors;
    int decodeStatus = -1;
};

// -count_frames makes ffprobe decode the streams, so nb_read_frames is a count of frames actually
// read. A second run decodes the whole file into ffmpeg's null muxer to expose any decode errors.
Probe probe(const std::string &path)
{
    Probe p;
    p.streams = runProgram({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                            "stream=codec_type,codec_name,width,height,r_frame_rate,nb_read_frames,"
                            "sample_rate,channels,bits_per_sample:format=nb_streams",
                            "-of", "default=nw=1", path},
                           Stderr::Merge)
                    .out;
    const ProgramRun decode = runProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"},
                                         Stderr::Merge);
    p.decodeErrors = decode.out;
    p.decodeStatus = decode.status;
    return p;
}

bool has(const std::string &text, const std::string &line)
{
    // A leading and a trailing newline anchor the match to a whole line, so "width=64" does not
    // match "width=640". The line must be followed by a newline in the text.
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(AviInterop, IndependentReaderSeesStreamsAndFrames)
{
    ScratchDir dir;
    std::string jpegPath = dir.file("frame.jpg");
    // A real 64x48 JPEG from lavfi testsrc, so the written MJPEG stream holds a frame that ffmpeg
    // can decode.
    const ProgramRun made = runProgram(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", jpegPath},
        Stderr::Merge);
    ASSERT_EQ(made.status, 0) << made.out;
    const Bytes jpeg = readFile(jpegPath);
    ASSERT_GT(jpeg.size(), 100u);

    struct Case {
        const char *name;
        bool audio;
        int frames;
    } cases[] = {{"video only", false, 30}, {"video and audio", true, 50}, {"odd frame count", true, 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file(std::string(c.name) + ".avi");
        AVF_FILE *f = AVF_openOutput(path.c_str());
        ASSERT_NE(f, nullptr);
        AVF_setVideoFormat(f, 64, 48, 25.0, "MJPG");
        if (c.audio)
            AVF_setAudioFormat(f, 2, 44100, 16, 1);
        // Half a second of 16-bit stereo at 44100 Hz is 22050 frames * 4 bytes = 88200 bytes.
        const Bytes halfSecond(44100 / 2 * 4, 0); // silence
        for (int i = 0; i < c.frames; ++i) {
            ASSERT_EQ(AVF_addVideoFrame(f, jpeg.data(), (int)jpeg.size()), 0);
            if (c.audio && i % 13 == 0)
                ASSERT_EQ(AVF_addAudioData(f, halfSecond.data(), (int)halfSecond.size()), 0);
        }
        ASSERT_EQ(AVF_close(f), 0);

        Probe p = probe(path);
        EXPECT_EQ(p.decodeStatus, 0);
        EXPECT_EQ(p.decodeErrors, "");
        EXPECT_TRUE(has(p.streams, "codec_name=mjpeg")) << p.streams;
        EXPECT_TRUE(has(p.streams, "width=64")) << p.streams;
        EXPECT_TRUE(has(p.streams, "height=48")) << p.streams;
        EXPECT_TRUE(has(p.streams, "r_frame_rate=25/1")) << p.streams;
        EXPECT_TRUE(has(p.streams, "nb_read_frames=" + std::to_string(c.frames))) << p.streams;
        EXPECT_TRUE(has(p.streams, std::string("nb_streams=") + (c.audio ? "2" : "1"))) << p.streams;
        if (c.audio) {
            EXPECT_TRUE(has(p.streams, "codec_name=pcm_s16le")) << p.streams;
            EXPECT_TRUE(has(p.streams, "sample_rate=44100")) << p.streams;
            EXPECT_TRUE(has(p.streams, "channels=2")) << p.streams;
        }

        // The file is read back with the library's own reader as well. Seeking to the last frame
        // checks that its bytes come back equal to the JPEG that was written.
        AVF_FILE *r = AVF_openInput(path.c_str(), 1);
        ASSERT_NE(r, nullptr) << AVF_errorText();
        EXPECT_EQ(AVF_getFrameCount(r), c.frames);
        EXPECT_EQ(AVF_getAudioBytes(r), c.audio ? (c.frames + 12) / 13 * (int)halfSecond.size() : 0);
        Bytes got(jpeg.size());
        ASSERT_EQ(AVF_seekVideo(r, c.frames - 1), 0);
        ASSERT_EQ(AVF_readVideoFrame(r, got.data()), (int)jpeg.size());
        EXPECT_EQ(got, jpeg);
        AVF_close(r);
    }
}

} // namespace
