// WAV, AIFF and AVI files as other programs write them: to a pipe (sizes left as guesses),
// with a RIFF size a little off, cut short, an odd 8-bit "data" chunk, and AVI headers
// that state another frame size than the pictures have. The sound converted is what
// the file holds, no more and no less, and the pictures are what players show; ffmpeg
// is the judge.
#include "audio_fixtures.h"
#include "video_fixtures.h"

#include "tests/support/avi_header_size.h"
#include "tests/support/columns.h"

#include <cstdlib>

using namespace kvaudio;

namespace {

// Samples per channel that ffmpeg decodes from a file, at its own rate.
long decodedFrames(const std::string &file, int channels)
{
    const std::string out =
        run("ffmpeg -nostdin -v error -i '" + file + "' -f s16le - 2>/dev/null | wc -c");
    return std::atol(out.c_str()) / 2 / channels;
}

struct Written {
    const char *name;
    const char *tool;
    int kind;
    int rate;
    int channels;
    long frames;         // written by the tool
    const char *command; // %s: the output file
};

std::string format(const char *command, const std::string &file)
{
    char buf[600];
    std::snprintf(buf, sizeof buf, command, ("'" + file + "'").c_str());
    return buf;
}

// The output is 16-bit stereo 44100 Hz and holds the input's sound, resampled.
void expectSoundOf(const std::string &out, long inFrames, int rate)
{
    const Bytes b = readFile(out);
    ASSERT_GE(b.size(), 44u);
    EXPECT_EQ(le32At(b, 4), b.size() - 8);
    EXPECT_EQ(le32At(b, 40), b.size() - 44);
    const std::vector<kvtest::Stream> streams = kvtest::probeStreams(out);
    ASSERT_EQ(streams.size(), 1u);
    kvtest::expectEngineSound(streams[0]);
    const double expected = static_cast<double>(inFrames) * 44100 / rate;
    EXPECT_NEAR(static_cast<double>((b.size() - 44) / 4), expected, 2.0);
}

TEST(OtherWriters, PipeWrittenFilesGiveExactlyTheirSound)
{
    // Written through a pipe, so that no writer can go back to fix its sizes.
    const Written cases[] = {
        {"ffmpeg wav", "ffmpeg", CVT_INPUT_WAV, 44100, 2, 88200,
         "ffmpeg -nostdin -v error -f lavfi -i 'sine=frequency=440:sample_rate=44100:duration=2' -ac 2 "
         "-c:a pcm_s16le -f wav pipe:1 | cat > %s"},
        {"sox wav", "sox", CVT_INPUT_WAV, 22050, 1, 44100,
         "sox -q -n -r 22050 -c 1 -b 16 -t wav - synth 2 sine 440 2>/dev/null | cat > %s"},
        {"sox 8-bit wav", "sox", CVT_INPUT_WAV, 11025, 1, 11025,
         "sox -q -n -r 11025 -c 1 -b 8 -t wav - synth 1 sine 440 2>/dev/null | cat > %s"},
        {"GStreamer wav", "gst-launch-1.0", CVT_INPUT_WAV, 22050, 1, 20480,
         "gst-launch-1.0 -q audiotestsrc num-buffers=20 samplesperbuffer=1024 ! "
         "audio/x-raw,format=S16LE,rate=22050,channels=1 ! wavenc ! fdsink 2>/dev/null | cat > %s"},
        {"sox aiff", "sox", CVT_INPUT_AIFF, 22050, 1, 44100,
         "sox -q -n -r 22050 -c 1 -b 16 -t aiff - synth 2 sine 440 2>/dev/null | cat > %s"},
        {"sox stereo aiff", "sox", CVT_INPUT_AIFF, 44100, 2, 88200,
         "sox -q -n -r 44100 -c 2 -b 16 -t aiff - synth 2 sine 440 2>/dev/null | cat > %s"},
    };
    std::string missing;
    for (const Written &c : cases) {
        SCOPED_TRACE(c.name);
        if (!haveProgram(c.tool)) {
            missing += std::string(" ") + c.tool;
            continue;
        }
        ScratchDir dir;
        const std::string in = dir.file(c.kind == CVT_INPUT_WAV ? "pipé son.wav" : "pipé son.aiff");
        const std::string out = dir.file("sortie é.wav");
        sh(format(c.command, in));
        const Bytes written = readFile(in);
        ASSERT_GT(written.size(), 100u) << "the writer made nothing";
        // The fault needs the writer's guess: a form size that is not the file's.
        const uint32_t form = c.kind == CVT_INPUT_WAV
                                  ? le32At(written, 4)
                                  : (uint32_t(written[4]) << 24 | written[5] << 16 | written[6] << 8 | written[7]);
        ASSERT_NE(form, written.size() - 8) << "the writer fixed its sizes";
        // What an independent reader takes: the samples written, and for GStreamer the
        // trailing "LIST" it appends, which its data size covers too.
        const long reference = decodedFrames(in, c.channels);
        EXPECT_GE(reference, c.frames);
        EXPECT_LE(reference, c.frames + 6);

        const Outcome o = convertAudio(in, out, c.kind);
        ASSERT_TRUE(o.converted) << o.errorText;
        expectSoundOf(out, reference, c.rate);
    }
    if (!missing.empty())
        GTEST_SKIP() << "not installed:" << missing;
}

// A sox-written 16-bit mono 22050 Hz WAV file with its sizes right, changed as other
// programs get them wrong.
struct Damage {
    const char *name;
    int riffDelta;     // added to the RIFF size
    size_t cut;        // bytes taken off the end
    long frames;       // of sound left in the file
};

TEST(OtherWriters, RiffSizeOffOrFileCutShortKeepsTheSoundThatIsThere)
{
    if (!haveProgram("sox"))
        GTEST_SKIP() << "sox is not installed";
    const Damage cases[] = {
        {"RIFF size a few bytes too small", -6, 0, 22050},
        {"RIFF size a few bytes too large", +6, 0, 22050},
        {"RIFF size one byte too large, odd", +1, 0, 22050},
        {"cut short in the middle of the sound", 0, 10001, 22050 - 5001},
        {"cut short by one byte", 0, 1, 22049},
    };
    for (const Damage &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string in = dir.file("enregistré court.wav");
        const std::string out = dir.file("sortie é.wav");
        ASSERT_TRUE(sh(format("sox -q -n -r 22050 -c 1 -b 16 %s synth 1 sine 440", in)));
        Bytes b = readFile(in);
        ASSERT_EQ(le32At(b, 4), b.size() - 8);
        const uint32_t riff = static_cast<uint32_t>(static_cast<int64_t>(le32At(b, 4)) + c.riffDelta);
        for (int i = 0; i < 4; ++i)
            b[4 + i] = static_cast<unsigned char>(riff >> (8 * i));
        b.resize(b.size() - c.cut);
        writeFile(in, b);

        const Outcome o = convertAudio(in, out, CVT_INPUT_WAV);
        ASSERT_TRUE(o.converted) << o.errorText;
        expectSoundOf(out, c.frames, 22050);
    }
}

TEST(OtherWriters, FileCutBeforeItsDataChunkHasNoAudioData)
{
    if (!haveProgram("sox"))
        GTEST_SKIP() << "sox is not installed";
    ScratchDir dir;
    const std::string in = dir.file("sans données é.wav");
    ASSERT_TRUE(sh(format("sox -q -n -r 22050 -c 1 -b 16 %s synth 0.1 sine 440", in)));
    Bytes b = readFile(in);
    const size_t data = kvtest::findTag(b, "data");
    ASSERT_LT(data, b.size());
    for (size_t keep : {data, data + 4}) {
        SCOPED_TRACE(keep);
        writeFile(in, Bytes(b.begin(), b.begin() + keep));
        const Outcome o = convertAudio(in, dir.file("sortie é.wav"), CVT_INPUT_WAV);
        EXPECT_FALSE(o.converted);
        EXPECT_EQ(o.errorText, "Problem reading audio data.");
    }
}

// The pad byte of an odd "data" chunk is no sample: converted, it was a full-scale
// negative click at the end of every odd 8-bit mono sound.
TEST(OtherWriters, OddEightBitMonoEndsWithoutAClick)
{
    ScratchDir dir;
    const std::string in = dir.file("impair é.wav");
    const std::string script = "import sys, wave\n"
                               "w = wave.open(sys.argv[1], 'wb')\n"
                               "w.setnchannels(1); w.setsampwidth(1); w.setframerate(22050)\n"
                               "w.writeframes(bytes([0xA0]) * 1001)\n"
                               "w.close()\n";
    if (access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "/usr/bin/python3 is not installed";
    ASSERT_TRUE(sh("/usr/bin/python3 -c \"" + script + "\" '" + in + "'"));
    const Bytes written = readFile(in);
    ASSERT_EQ(le32At(written, 40), 1001u) << "python's wave changed";

    const std::string out = dir.file("sortie é.wav");
    const Outcome o = convertAudio(in, out, CVT_INPUT_WAV);
    ASSERT_TRUE(o.converted) << o.errorText;
    expectSoundOf(out, 1001, 22050);
    const std::vector<int16_t> samples = outputSamples(out);
    ASSERT_GE(samples.size(), 16u);
    for (size_t i = samples.size() - 16; i < samples.size(); ++i)
        EXPECT_GT(samples[i], 0) << "sample " << i << " of " << samples.size();
}

// mpg123 writing to a pipe leaves the RIFF size at 36 and the "data" size at 0, with the
// sound behind them; ffmpeg and GStreamer read it all. It became a WAV file of no sound.
TEST(OtherWriters, DataSizeOfZeroWithSoundBehindItBecameEmpty)
{
    if (!haveProgram("mpg123") || !haveProgram("ffmpeg"))
        GTEST_SKIP() << "mpg123 or ffmpeg is not installed";
    const struct {
        int rate;
        int channels;
    } cases[] = {{44100, 2}, {22050, 1}, {48000, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        ScratchDir dir;
        const std::string mp3 = dir.file("chanson é.mp3");
        const std::string in = dir.file("pipé son.wav");
        const std::string out = dir.file("sortie é.wav");
        ASSERT_TRUE(sh("ffmpeg -nostdin -v error " + tones(c.rate, c.channels, 3) + " -c:a libmp3lame -b:a 128k '" +
                       mp3 + "'"));
        ASSERT_TRUE(sh("mpg123 -q -w - '" + mp3 + "' | cat > '" + in + "'"));
        const Bytes written = readFile(in);
        ASSERT_GT(written.size(), 10000u);
        ASSERT_EQ(le32At(written, 4), 36u) << "mpg123 fixed its sizes";
        ASSERT_EQ(le32At(written, 40), 0u) << "mpg123 fixed its sizes";

        const Outcome o = convertAudio(in, out, CVT_INPUT_WAV);
        ASSERT_TRUE(o.converted) << o.errorText;
        expectSoundOf(out, decodedFrames(in, c.channels), c.rate);
        // Every 50 ms window is the sound ffmpeg reads from the file.
        const std::vector<int16_t> want = referenceDecode(in), got = outputSamples(out);
        const size_t window = 2 * 2205;
        for (size_t at = 0; at + window <= std::min(want.size(), got.size()); at += window) {
            const std::vector<int16_t> a(got.begin() + at, got.begin() + at + window);
            const std::vector<int16_t> b(want.begin() + at, want.begin() + at + window);
            for (int channel = 0; channel < 2; ++channel)
                ASSERT_GT(correlation(a, b, channel), 0.99) << "window at " << at / 2 << ", channel " << channel;
        }
    }
}

// An AVI file whose headers state another frame size than its pictures have, as VLC
// writes them: the size rounded up to whole macroblocks in the main and stream headers
// and the format. ffmpeg writes the pictures, the headers are then set.
struct HeaderSize {
    const char *name;
    const char *video; // ffmpeg video options
    int w, h;          // of the pictures
    int headerW, headerH;
    unsigned places;   // kvtest::HeaderSizePlace; 0: as ffmpeg wrote them
};

std::string sizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// Writes the pictures, sets the header's size and decodes them with ffmpeg into ref
// (bgr24, every frame); the input's path.
std::string writeWithHeaderSize(const ScratchDir &dir, const HeaderSize &c, int frames, const std::string &ref)
{
    const std::string in = dir.file(std::string("vlc ") + c.name + ".avi");
    makeMedia(videoSource(sizeText(c.w, c.h), "10", frames / 10.0), c.video, in);
    if (c.places)
        setHeaderSize(in, c.headerW, c.headerH, c.places);
    EXPECT_TRUE(decodeFramesBgr24(in, ref));
    return in;
}

// ffprobe reads one video stream of w x h from file.
void expectFrameSize(const std::string &file, int w, int h)
{
    const std::vector<Stream> video = streamsOf(probeStreams(file), "video");
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].at("width"), std::to_string(w));
    EXPECT_EQ(video[0].at("height"), std::to_string(h));
}

// Writes the case's file and compares our output of it, w x h, with ffmpeg's decode of
// the file, every row of every frame.
void expectRowsOfFfmpegsDecode(const HeaderSize &c, int frames, int w, int h)
{
    SCOPED_TRACE(c.name);
    ScratchDir dir("vlcsize", true);
    const std::string ref = dir.file("ref.raw"), got = dir.file("out.raw"), out = dir.file("sortie é.avi");
    const std::string in = writeWithHeaderSize(dir, c, frames, ref);
    const Bytes want = readFile(ref);
    const size_t frameBytes = static_cast<size_t>(w) * h * 3;
    ASSERT_EQ(want.size(), frameBytes * frames) << "ffmpeg decoded another size or number of frames";

    CVT_Request request;
    fillRequest(&request, CVT_INPUT_AVI, out, 100);
    ASSERT_TRUE(convertVideo(in, out, &request)) << request.errorText;
    expectFrameSize(out, w, h);
    ASSERT_TRUE(decodeFramesBgr24(out, got));
    const Bytes ours = readFile(got);
    ASSERT_EQ(ours.size(), want.size()) << "frames or their size differ";
    // JPEG and our own colour conversion: a floor on each row's mean error, far
    // below a picture stretched by a row in sixteen.
    const std::string wrong = framesOff(ours, want, w, h, Along::Rows, 6.0);
    EXPECT_TRUE(wrong.empty()) << "rows off ffmpeg's decode of the input:" << wrong;
}

TEST(OtherWriters, HeaderSizeUnlikeThePictureStretchesIt)
{
    const HeaderSize cases[] = {
        {"mpeg4 b-frames", "-c:v mpeg4 -q:v 2 -bf 2", 320, 240, 320, 256, kEveryHeaderSize},
        {"h264 b-frames", "-c:v libx264 -preset veryfast -pix_fmt yuv420p", 640, 360, 640, 384, kEveryHeaderSize},
        {"h264", "-c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 0", 320, 240, 320, 256, kEveryHeaderSize},
        {"mpeg2 b-frames", "-c:v mpeg2video -q:v 2 -bf 2", 640, 360, 640, 384, kEveryHeaderSize},
        {"mpeg4 format only", "-c:v mpeg4 -q:v 2", 640, 360, 640, 384, kBitmapHeaderSize},
        {"mpeg4 without a size", "-c:v mpeg4 -q:v 2", 320, 240, 0, 0, kEveryHeaderSize},
        {"div3", "-c:v msmpeg4 -q:v 2 -vtag DIV3", 320, 256, 320, 256, 0},
        {"wmv2", "-c:v wmv2 -q:v 2", 640, 384, 640, 384, 0},
    };
    for (const HeaderSize &c : cases)
        expectRowsOfFfmpegsDecode(c, 8, c.w, c.h);
}

// H.264 coded in whole macroblocks under a header smaller within the last macroblock,
// the stream cropping nothing: ffmpeg's decoder crops to the header's size, and our
// output took the coded size and stretched each picture to it.
TEST(OtherWriters, HeaderSmallerThanTheCodedPictureWasStretched)
{
    const HeaderSize cases[] = {
        {"64x48 as 64x40", "-c:v libx264 -preset veryfast -pix_fmt yuv420p", 64, 48, 64, 40, kEveryHeaderSize},
        {"1920x1088 as 1920x1080", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p", 1920, 1088, 1920, 1080,
         kEveryHeaderSize},
    };
    for (const HeaderSize &c : cases)
        expectRowsOfFfmpegsDecode(c, 4, c.headerW, c.headerH);
}

// The converter's limit of 4095 is on the pictures: a picture within it whose header's
// size was rounded up past it converts, one beyond it under a smaller header is refused.
TEST(OtherWriters, SizeLimitIsThePicturesNotTheHeaders)
{
    struct Limit {
        HeaderSize file;
        const char *error; // empty: converts
    };
    const Limit cases[] = {
        {{"rounded past the height", "-c:v mpeg4 -q:v 4", 320, 4090, 320, 4096, kEveryHeaderSize}, ""},
        {{"rounded past the width", "-c:v mpeg4 -q:v 4", 4090, 64, 4096, 64, kEveryHeaderSize}, ""},
        {{"wider than the header", "-c:v mpeg4 -q:v 4", 4112, 64, 4080, 64, kEveryHeaderSize},
         "Width is greater than 4096."},
        {{"taller than the header", "-c:v mpeg4 -q:v 4", 64, 4112, 64, 4080, kEveryHeaderSize},
         "Height is greater than 4096."},
    };
    for (const Limit &c : cases) {
        SCOPED_TRACE(c.file.name);
        ScratchDir dir("vlclimit", true);
        const std::string ref = dir.file("ref.raw"), out = dir.file("sortie é.avi");
        const std::string in = writeWithHeaderSize(dir, c.file, 2, ref);
        ASSERT_EQ(readFile(ref).size(), static_cast<size_t>(c.file.w) * c.file.h * 3 * 2);
        CVT_Request request;
        fillRequest(&request, CVT_INPUT_AVI, out, 50);
        const bool converted = convertVideo(in, out, &request);
        if (*c.error) {
            EXPECT_FALSE(converted);
            EXPECT_EQ(std::string(request.errorText), c.error);
            EXPECT_FALSE(exists(out));
            continue;
        }
        ASSERT_TRUE(converted) << request.errorText;
        expectFrameSize(out, c.file.w, c.file.h);
        EXPECT_GT(psnr(in, out), 30.0);
    }
}

} // namespace
