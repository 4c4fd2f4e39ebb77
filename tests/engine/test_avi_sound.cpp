// The sound of AVI input from other programs (ffmpeg, GStreamer): compressed sound is
// decoded as one continuous stream, PCM in the extensible format block is taken as
// PCM, and the result is compared window by window with ffmpeg's decode of the input.
#include "video_fixtures.h"

#include "engine/wave_format.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace kvtest;

namespace {

// Tones with a sweep whose loudness changes, so that every 50 ms window differs from
// its neighbours and a wrong or missing stretch of sound shows.
const char *const kTone = "(0.25+0.1*sin(2*PI*0.7*t))*sin(2*PI*(150*t+90*t*t))+0.15*sin(2*PI*330*t)";
const char *const kToneB = "(0.2+0.1*sin(2*PI*1.3*t))*sin(2*PI*(500*t-40*t*t))+0.15*sin(2*PI*220*t)";

std::string toneSource(int rate, int channels, double seconds)
{
    std::string expr = kTone;
    for (int c = 1; c < channels; ++c)
        expr += std::string("|") + (c % 2 ? kToneB : kTone) + "*" + std::to_string(1.0 - 0.15 * c);
    char buf[96];
    std::snprintf(buf, sizeof buf, ":s=%d:d=%g'", rate, seconds);
    return "-f lavfi -i 'aevalsrc=" + expr + buf;
}

bool haveEncoder(const std::string &name)
{
    static const std::string list = run("ffmpeg -hide_banner -encoders 2>/dev/null");
    return list.find(" " + name + " ") != std::string::npos;
}

bool haveGstreamer(const std::string &element = "audiotestsrc")
{
    return sh("gst-inspect-1.0 avimux >/dev/null 2>&1 && gst-inspect-1.0 audiotestsrc >/dev/null 2>&1 && "
              "gst-inspect-1.0 " + element + " >/dev/null 2>&1");
}

bool fromGstreamer(const char *encoder) { return std::string(encoder).rfind("gst", 0) == 0; }

// The GStreamer encoder of a "gst:" writer; empty for GStreamer's PCM.
std::string gstEncoder(const char *encoder)
{
    const std::string e = encoder;
    return e.rfind("gst:", 0) == 0 ? e.substr(4) : "";
}

// 16-bit samples of the first audio stream, as ffmpeg decodes it with extra options.
std::vector<int16_t> decodeSound(const std::string &file, const std::string &options)
{
    std::string raw = run("ffmpeg -nostdin -v error -i '" + file + "' -map 0:a:0 " + options +
                          " -f s16le -acodec pcm_s16le - 2>/dev/null");
    std::vector<int16_t> s(raw.size() / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(static_cast<unsigned char>(raw[2 * i]) |
                                    (static_cast<unsigned char>(raw[2 * i + 1]) << 8));
    return s;
}

// Correlation of got[from..to) with want shifted by lag frames (interleaved stereo).
double correlation(const std::vector<int16_t> &got, const std::vector<int16_t> &want, long from, long to, long lag)
{
    double ab = 0, aa = 0, bb = 0;
    for (long i = from; i < to; ++i) {
        const long j = i + 2 * lag;
        if (i < 0 || j < 0 || i >= long(got.size()) || j >= long(want.size()))
            continue;
        ab += double(got[i]) * want[j];
        aa += double(got[i]) * got[i];
        bb += double(want[j]) * want[j];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : (aa == bb ? 1.0 : 0.0);
}

struct Match {
    long lag = 0;             // frames the reference is ahead
    double worst = 1.0;       // lowest window correlation
    double worstAt = 0.0;     // its start in seconds
    double lengthDiff = 0.0;  // seconds, ours minus the reference
};

// Our 44100 Hz stereo sound against the reference: one lag for the whole sound (a
// few ms at most), then every 50 ms window apart from the first and last 100 ms.
Match compare(const std::vector<int16_t> &got, const std::vector<int16_t> &want)
{
    Match m;
    const long frames = long(std::min(got.size(), want.size())) / 2;
    double best = -2;
    for (long lag = -220; lag <= 220; ++lag) {
        double c = correlation(got, want, 0, 2 * std::min(frames, 44100L * 2), lag);
        if (c > best) {
            best = c;
            m.lag = lag;
        }
    }
    // The chain resamples each chunk on its own, which may move the sound by a
    // sample per chunk; a few samples either way are allowed in each window.
    const long window = 44100 / 20, edge = 44100 / 10, drift = 8;
    for (long at = edge; at + window <= frames - edge; at += window) {
        double c = correlation(got, want, 2 * at, 2 * (at + window), m.lag);
        for (long d = -drift; d <= drift && c <= 0.99; ++d)
            c = std::max(c, correlation(got, want, 2 * at, 2 * (at + window), m.lag + d));
        if (c < m.worst) {
            m.worst = c;
            m.worstAt = at / 44100.0;
        }
    }
    m.lengthDiff = (double(got.size()) - double(want.size())) / 2 / 44100.0;
    return m;
}

struct SoundCase {
    const char *name;
    const char *encoder; // ffmpeg encoder that must exist; "gst" for GStreamer PCM, "gst:" and
                         // an element for a GStreamer encoder
    const char *codec;   // ffmpeg audio options, the GStreamer caps, or the encoding elements
    int rate;
    int channels;
};

const SoundCase kSoundCases[] = {
    // AAC under tag 0x00FF, one packet per chunk, its AudioSpecificConfig in the format
    // block; WMA with its block parameters there: these came out a tenth and a half.
    {"aac_lc_stereo_44100", "aac", "-c:a aac -b:a 128k", 44100, 2},
    {"aac_lc_mono_48000", "aac", "-c:a aac -b:a 64k", 48000, 1},
    {"aac_lc_stereo_22050", "aac", "-c:a aac -b:a 64k", 22050, 2},
    {"he_aac_stereo_44100", "libfdk_aac", "-c:a libfdk_aac -profile:a aac_he -b:a 48k", 44100, 2},
    {"wmav1_stereo_44100", "wmav1", "-c:a wmav1 -b:a 128k", 44100, 2},
    {"wmav2_stereo_44100", "wmav2", "-c:a wmav2 -b:a 128k", 44100, 2},
    {"wmav2_mono_22050", "wmav2", "-c:a wmav2 -b:a 32k", 22050, 1},
    {"mp2_stereo_48000", "mp2", "-c:a mp2 -b:a 192k", 48000, 2},
    {"mp3_vbr_stereo_44100", "libmp3lame", "-c:a libmp3lame -q:a 4", 44100, 2},
    {"gst_aac_stereo_44100", "gst:avenc_aac", "avenc_aac ! aacparse", 44100, 2},
    {"gst_wmav2_stereo_44100", "gst:avenc_wmav2", "avenc_wmav2", 44100, 2},
    {"mp3_stereo_44100", "libmp3lame", "-c:a libmp3lame -b:a 128k", 44100, 2},
    {"mp3_mono_22050", "libmp3lame", "-c:a libmp3lame -b:a 48k", 22050, 1},
    {"ac3_stereo_44100", "ac3", "-c:a ac3 -b:a 192k", 44100, 2},
    {"ac3_mono_48000", "ac3", "-c:a ac3 -b:a 96k", 48000, 1},
    {"adpcm_ms_stereo_44100", "adpcm_ms", "-c:a adpcm_ms", 44100, 2},
    {"adpcm_ms_mono_22050", "adpcm_ms", "-c:a adpcm_ms", 22050, 1},
    {"adpcm_ima_stereo_44100", "adpcm_ima_wav", "-c:a adpcm_ima_wav", 44100, 2},
    {"adpcm_ima_mono_11025", "adpcm_ima_wav", "-c:a adpcm_ima_wav", 11025, 1},
    {"pcm_s16le_stereo_44100", "pcm_s16le", "-c:a pcm_s16le", 44100, 2},
    {"pcm_u8_mono_22050", "pcm_u8", "-c:a pcm_u8", 22050, 1},
    // Extensible format blocks (0xFFFE) with a standard sub-format.
    {"extensible_gst_s16_stereo_44100", "gst", "format=S16LE,rate=44100,channels=2", 44100, 2},
    {"extensible_gst_u8_stereo_22050", "gst", "format=U8,rate=22050,channels=2", 22050, 2},
    {"extensible_ffmpeg_float_stereo_44100", "pcm_f32le", "-c:a pcm_f32le", 44100, 2},
    {"extensible_ffmpeg_s16_4ch_44100", "pcm_s16le", "-c:a pcm_s16le", 44100, 4},
    {"extensible_gst_s16_4ch_32000", "gst", "format=S16LE,rate=32000,channels=4", 32000, 4},
};

// Writes the fixture: 4 s of tones (GStreamer: noise) with a small video stream.
void makeSoundFixture(const SoundCase &c, const std::string &file, double seconds)
{
    if (fromGstreamer(c.encoder)) {
        // Unpositioned channels: GStreamer then writes the extensible block.
        const int buffers = int(seconds * 20);
        const std::string audio =
            gstEncoder(c.encoder).empty() ? "'audio/x-raw," + std::string(c.codec) + ",layout=interleaved,channel-mask=(bitmask)0x0'"
                            : "'audio/x-raw,rate=" + std::to_string(c.rate) + ",channels=" +
                                  std::to_string(c.channels) + "' ! audioconvert ! " + c.codec;
        const std::string cmd =
            "gst-launch-1.0 -q avimux name=m ! filesink location='" + file + "' videotestsrc num-buffers=" +
            std::to_string(int(seconds * 25)) +
            " ! video/x-raw,format=BGR,width=32,height=24,framerate=25/1 ! m. audiotestsrc wave=red-noise "
            "volume=0.5 num-buffers=" + std::to_string(buffers) + " samplesperbuffer=" + std::to_string(c.rate / 20) +
            " ! " + audio + " ! m. >/dev/null 2>&1";
        ASSERT_TRUE(sh(cmd)) << "GStreamer could not make " << file;
        return;
    }
    makeMedia(videoSource("32x24", "25", seconds) + " " + toneSource(c.rate, c.channels, seconds),
              "-map 0:v -map 1:a -c:v mpeg4 -q:v 5 " + std::string(c.codec) + " -ac " +
                  std::to_string(c.channels) + " -f avi",
              file);
}

// The format tag of the fixture's audio stream as stored.
unsigned storedTag(const std::string &file)
{
    std::vector<unsigned char> b = readFile(file);
    const size_t auds = findTag(b, "auds");
    if (auds == std::string::npos)
        return 0;
    const size_t strf = findTag(b, "strf", auds);
    return strf == std::string::npos || strf + 10 > b.size() ? 0 : unsigned(b[strf + 8] | (b[strf + 9] << 8));
}

void PrintTo(const SoundCase &c, std::ostream *os) { *os << c.name; }

class AviSound : public testing::TestWithParam<SoundCase> {};

// The decoder's state carries across the half-second chunks: with a fresh decoder per
// chunk MP3 and AC-3 lost or garbled the first 40 ms of every chunk and AC-3 came out
// short by the frames held back at each chunk's end.
TEST_P(AviSound, MatchesFfmpegInEveryWindow)
{
    const SoundCase &c = GetParam();
    const bool gst = fromGstreamer(c.encoder);
    if (gst ? !haveGstreamer(gstEncoder(c.encoder).empty() ? "audiotestsrc" : gstEncoder(c.encoder))
            : !haveEncoder(c.encoder))
        GTEST_SKIP() << "no writer for " << c.name;
    ScratchDir dir;
    const std::string in = dir.file("entrée son " + std::string(c.name) + ".avi");
    const std::string out = dir.file("sortie é.avi");
    makeSoundFixture(c, in, 4.0);
    if (std::string(c.name).rfind("extensible", 0) == 0)
        ASSERT_EQ(storedTag(in), 0xFFFEu) << "the writer did not use the extensible block";

    CVT_Request request;
    fillRequest(&request, CVT_INPUT_AVI, out);
    ASSERT_TRUE(convertVideo(in, out, &request)) << request.errorText;
    const std::vector<Stream> sound = streamsOf(probeStreams(out), "audio");
    ASSERT_EQ(sound.size(), 1u);
    expectEngineSound(sound[0]);

    std::vector<int16_t> got = decodeSound(out, "");
    std::vector<int16_t> want;
    if (c.channels == 4) {
        // The chain folds four channels into two by adding neighbours.
        std::vector<int16_t> four = decodeSound(in, "-ar 44100");
        for (size_t i = 0; i + 3 < four.size(); i += 4) {
            want.push_back(int16_t(std::clamp(four[i] + four[i + 1], -32768, 32767)));
            want.push_back(int16_t(std::clamp(four[i + 2] + four[i + 3], -32768, 32767)));
        }
    } else {
        want = decodeSound(in, "-ar 44100 -ac 2");
    }
    ASSERT_GT(want.size(), 44100u * 2 * 3);
    const Match m = compare(got, want);
    EXPECT_GT(m.worst, 0.99) << "window at " << m.worstAt << " s";
    EXPECT_LE(std::abs(m.lag), 44) << "sound shifted by " << m.lag << " samples";
    EXPECT_NEAR(m.lengthDiff, 0.0, 0.005);
}

INSTANTIATE_TEST_SUITE_P(Writers, AviSound, testing::ValuesIn(kSoundCases),
                         [](const testing::TestParamInfo<SoundCase> &i) { return std::string(i.param.name); });

// AAC declared with a sample size of one byte, as some writers store it: the sound is
// read by bytes, and a half-second of it ends inside a chunk. Each chunk is still one
// packet and goes to the decoder whole; cut at the half second, both halves were lost.
TEST(AviSoundStored, AacWithASampleSizeStillGivesItsWholeSound)
{
    if (!haveEncoder("aac"))
        GTEST_SKIP() << "no AAC encoder";
    ScratchDir dir;
    const std::string in = dir.file("entrée aac.avi"), out = dir.file("sortie é.avi");
    makeSoundFixture({"aac", "aac", "-c:a aac -b:a 128k", 44100, 2}, in, 3.0);
    const std::vector<int16_t> want = decodeSound(in, "-ar 44100 -ac 2");
    std::vector<unsigned char> b = readFile(in);
    const size_t strh = findTag(b, "strh", findTag(b, "auds") - 12);
    ASSERT_NE(strh, std::string::npos);
    ASSERT_EQ(findTag(b, "auds", strh), strh + 8);
    const size_t strf = findTag(b, "strf", strh);
    const uint32_t bytesPerSecond = uint32_t(b[strf + 16] | b[strf + 17] << 8 | b[strf + 18] << 16 | b[strf + 19] << 24);
    ASSERT_GT(bytesPerSecond, 0u);
    put32le(b, strh + 8 + 20, 1);              // dwScale
    put32le(b, strh + 8 + 24, bytesPerSecond); // dwRate: bytes per second
    put32le(b, strh + 8 + 44, 1);              // dwSampleSize
    writeFile(in, b);

    CVT_Request request;
    fillRequest(&request, CVT_INPUT_AVI, out);
    ASSERT_TRUE(convertVideo(in, out, &request)) << request.errorText;
    const Match m = compare(decodeSound(out, ""), want);
    EXPECT_GT(m.worst, 0.99) << "window at " << m.worstAt << " s";
    EXPECT_NEAR(m.lengthDiff, 0.0, 0.005);
}

// Sound frames of the first audio stream as ffmpeg decodes it, counted as they pass.
long long decodedFrames(const std::string &file, int channels)
{
    const std::string n = run("ffmpeg -nostdin -v error -i '" + file + "' -map 0:a:0 -f s16le -acodec pcm_s16le - "
                              "2>/dev/null | wc -c");
    return std::atoll(n.c_str()) / 2 / channels;
}

struct LengthCase {
    int rate;
    const char *codec;
};

void PrintTo(const LengthCase &c, std::ostream *os) { *os << c.rate << " Hz " << c.codec; }

class AviSoundLength : public testing::TestWithParam<LengthCase> {};

// Ten minutes of sound at rates the chain steps by a fraction, by halving and by
// doubling, in tiny frames: the output holds floor(N * 44100 / rate) sound frames for
// the N of the input, within one. Each chunk used to drop the fraction of a frame it
// ended with: 120 s at 48 kHz came out 240 frames short. The sound runs a little past
// the video, so that a chunk is no round count of frames at any rate.
TEST_P(AviSoundLength, TenMinutesGiveTheExactFrameCount)
{
    const LengthCase &c = GetParam();
    ScratchDir dir;
    const std::string in = dir.file("long entrée.avi"), out = dir.file("long sortie.avi");
    makeMedia("-f lavfi -i color=c=gray:s=16x16:r=2:d=600 " + audioSource(c.rate, 601.3),
              "-map 0:v -map 1:a -c:v mjpeg -q:v 20 -c:a " + std::string(c.codec) + " -ac 1 -f avi", in);
    const long long source = decodedFrames(in, 1);
    ASSERT_GE(source, 601LL * c.rate);

    CVT_Request request;
    fillRequest(&request, CVT_INPUT_AVI, out, 50);
    ASSERT_TRUE(convertVideo(in, out, &request)) << request.errorText;
    const long long want = source * 44100 / c.rate;
    EXPECT_NEAR(double(decodedFrames(out, 2)), double(want), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, AviSoundLength,
                         testing::Values(LengthCase{48000, "pcm_u8"}, LengthCase{22050, "pcm_u8"},
                                         LengthCase{32000, "pcm_u8"}, LengthCase{96000, "pcm_u8"},
                                         LengthCase{8000, "pcm_s16le"}),
                         [](const testing::TestParamInfo<LengthCase> &i) {
                             return std::to_string(i.param.rate) + "_" + i.param.codec;
                         });

// Sound the chain cannot take keeps its refusal, with the texts of the WAV converter.
TEST(AviSoundRefused, ChannelsAndSampleSizesGiveTheWavTexts)
{
    struct Case {
        const char *name;
        const char *encoder;
        const char *codec;
        int channels;
        const char *text;
    } cases[] = {
        {"extensible pcm 3 channels", "pcm_s16le", "-c:a pcm_s16le", 3, "Unsupported number of channels."},
        {"extensible pcm 6 channels", "pcm_s16le", "-c:a pcm_s16le", 6, "Unsupported number of channels."},
        {"ac3 5.1 decodes to 6 channels", "ac3", "-c:a ac3", 6, "Unsupported number of channels."},
        {"extensible pcm 24 bits", "pcm_s24le", "-c:a pcm_s24le", 2, "Invalid audio bits/sample."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!haveEncoder(c.encoder))
            continue;
        ScratchDir dir;
        const std::string in = dir.file("entrée.avi"), out = dir.file("sortie.avi");
        makeMedia(videoSource("16x16", "25", 0.4) + " " + toneSource(48000, c.channels, 0.4),
                  "-map 0:v -map 1:a -c:v mpeg4 " + std::string(c.codec) + " -ac " + std::to_string(c.channels) +
                      " -f avi",
                  in);
        CVT_Request request;
        fillRequest(&request, CVT_INPUT_AVI, out);
        EXPECT_FALSE(convertVideo(in, out, &request));
        EXPECT_STREQ(request.errorText, c.text);
    }
}

// Sound whose format block no decoder can take (MS ADPCM without its block size) would
// decode to nothing at all: refused with the text for sound no driver decodes, rather
// than a conversion that succeeds in silence.
TEST(AviSoundRefused, SoundNoChunkOfWhichDecodesIsRefused)
{
    ScratchDir dir;
    const std::string in = dir.file("entrée.avi"), out = dir.file("sortie.avi");
    makeMedia(videoSource("16x16", "25", 1.0) + " " + toneSource(22050, 1, 1.0),
              "-map 0:v -map 1:a -c:v mpeg4 -c:a adpcm_ms -f avi", in);
    std::vector<unsigned char> b = readFile(in);
    const size_t strf = findTag(b, "strf", findTag(b, "auds"));
    ASSERT_NE(strf, std::string::npos);
    put16le(b, strf + 8 + 12, 0); // no block size: the decoder cannot find its blocks
    writeFile(in, b);

    CVT_Request request;
    fillRequest(&request, CVT_INPUT_AVI, out);
    EXPECT_FALSE(convertVideo(in, out, &request));
    EXPECT_STREQ(request.errorText, "Audio type is not supported.");
}

// Chunks that cannot be decoded are silence of their length, what the decoder held of
// them included: the sound keeps its place and nothing undecoded is written as PCM.
// AC-3 whose stored format says mono, with a second of mono between two of stereo:
// the stereo frames are no sound of the declared format.
TEST(AviSoundRefused, UndecodableSoundIsSilenceOfItsLength)
{
    ScratchDir dir;
    const std::string stereo = dir.file("a.ac3"), mono = dir.file("b.ac3"), all = dir.file("c.ac3");
    makeMedia(toneSource(48000, 2, 1.0), "-c:a ac3 -ac 2 -f ac3", stereo);
    makeMedia(toneSource(48000, 1, 1.0), "-c:a ac3 -ac 1 -f ac3", mono);
    ASSERT_TRUE(sh("cat '" + stereo + "' '" + mono + "' '" + stereo + "' > '" + all + "'"));
    const std::string in = dir.file("entrée.avi"), out = dir.file("sortie.avi");
    makeMedia(videoSource("32x24", "25", 3.0) + " -f ac3 -i '" + all + "'",
              "-map 0:v -map 1:a -c:v mpeg4 -c:a copy -f avi", in);
    std::vector<unsigned char> b = readFile(in);
    const size_t strf = findTag(b, "strf", findTag(b, "auds"));
    ASSERT_NE(strf, std::string::npos);
    put16le(b, strf + 8 + 2, 1); // mono, whatever the writer took
    writeFile(in, b);

    CVT_Request request;
    fillRequest(&request, CVT_INPUT_AVI, out);
    ASSERT_TRUE(convertVideo(in, out, &request)) << request.errorText;
    const std::vector<int16_t> got = decodeSound(out, "");
    const std::vector<int16_t> want = decodeSound(in, "-ar 44100 -ac 2");
    EXPECT_NEAR(got.size() / 2 / 44100.0, want.size() / 2 / 44100.0, 0.04);
    auto loudest = [&](double from, double to) {
        int peak = 0;
        for (size_t i = size_t(from * 44100) * 2; i < std::min(got.size(), size_t(to * 44100) * 2); ++i)
            peak = std::max(peak, std::abs(int(got[i])));
        return peak;
    };
    EXPECT_EQ(loudest(0.0, 0.95), 0) << "the first stereo second";
    EXPECT_GT(loudest(1.1, 1.9), 1000) << "the mono second";
    EXPECT_EQ(loudest(2.15, 3.0), 0) << "the last stereo second";
}

// The real tag of a format block; anything short of a whole extensible record with the
// standard base keeps its own tag, and nothing past the block is read.
TEST(WaveFormatTag, ExtensibleBlocks)
{
    auto block = [](unsigned tag, unsigned extra, unsigned sub, bool standard) {
        std::vector<unsigned char> b(40, 0);
        put16le(b, 0, tag);
        put16le(b, 16, extra);
        put16le(b, 24, sub);
        const unsigned char base[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        std::memcpy(&b[26], base, sizeof base);
        if (!standard)
            b[30] ^= 0xFF;
        return b;
    };
    struct Case {
        const char *name;
        std::vector<unsigned char> bytes;
        size_t size;
        unsigned tag;
    } cases[] = {
        {"pcm", block(0xFFFE, 22, 1, true), 40, 1},
        {"float", block(0xFFFE, 22, 3, true), 40, 3},
        {"mu-law", block(0xFFFE, 22, 7, true), 40, 7},
        {"plain tag untouched", block(0x0002, 22, 1, true), 40, 2},
        {"other base", block(0xFFFE, 22, 1, false), 40, 0xFFFE},
        {"extra size too small", block(0xFFFE, 21, 1, true), 40, 0xFFFE},
        {"block ends before the sub-format", block(0xFFFE, 22, 1, true), 39, 0xFFFE},
        {"bare record", block(0xFFFE, 22, 1, true), 18, 0xFFFE},
    };
    for (const Case &c : cases) {
        // A copy of exactly the given size, so that a read past it shows under ASan.
        std::vector<unsigned char> exact(c.bytes.begin(), c.bytes.begin() + long(c.size));
        EXPECT_EQ(CVT_waveFormatTag(exact.data(), exact.size()), c.tag) << c.name;
    }
    EXPECT_EQ(CVT_waveFormatTag(nullptr, 0), 0u);
}

} // namespace
