// The sound of AVI input from other programs (ffmpeg, GStreamer): compressed sound is
// decoded as one continuous stream, PCM in the extensible format block is taken as
// PCM, and the result is compared window by window with ffmpeg's decode of the input.
#include "video_fixtures.h"

#include "tests/support/avi_movi.h"

#include "engine/wave_format.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>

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
    // Two windows that are both silence but for a few quiet samples (a sound's first
    // ones, a sample early or late) are alike.
    const double hush = 50.0 * 50.0 * double(to - from);
    if (aa < hush && bb < hush)
        return 1.0;
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

struct Match {
    long lag = 0;             // frames the reference is ahead
    double worst = 1.0;       // lowest window correlation
    double worstAt = 0.0;     // its start in seconds
    double lengthDiff = 0.0;  // seconds, ours minus the reference
};

// Our 44100 Hz stereo sound against the reference: one lag for the whole sound (a
// few ms at most), then every 50 ms window apart from the first and last 100 ms and
// those that `skip` (given a window's start and end in seconds) leaves out.
Match compare(const std::vector<int16_t> &got, const std::vector<int16_t> &want,
              const std::function<bool(double, double)> &skip = nullptr)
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
        if (skip && skip(at / 44100.0, (at + window) / 44100.0))
            continue;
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
    double seconds = 4.0;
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
    {"adpcm_yamaha_mono_22050", "adpcm_yamaha", "-c:a adpcm_yamaha", 22050, 1},
    // E-AC-3 in the extensible block under its own sub-format: it was refused.
    {"eac3_stereo_48000", "eac3", "-c:a eac3 -b:a 192k", 48000, 2},
    {"eac3_mono_44100", "eac3", "-c:a eac3 -b:a 64k", 44100, 1},
    // MPEG-2 and 2.5 layer III at their low rates and bit rates.
    // From 8000 Hz the chain's stepping parts from ffmpeg's resampler above some 700 Hz
    // (0.986 at 780 Hz), which the sweep passes after 3 s: these end before.
    {"mp3_mono_8000", "libmp3lame", "-c:a libmp3lame -b:a 16k", 8000, 1, 3.0},
    {"mp3_mono_11025", "libmp3lame", "-c:a libmp3lame -b:a 24k", 11025, 1},
    {"gsm_ms_mono_8000", "libgsm_ms", "-c:a libgsm_ms", 8000, 1, 3.0},
    {"g726_mono_8000", "g726", "-c:a g726", 8000, 1, 3.0},
    {"g723_1_mono_8000", "g723_1", "-c:a g723_1", 8000, 1, 3.0},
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

// Converts the case's fixture and compares our sound with ffmpeg's decode of the
// input: every window alike, no shift, as long.
void expectSoundLikeFfmpeg(const SoundCase &c)
{
    ScratchDir dir;
    const std::string in = dir.file("entrée son " + std::string(c.name) + ".avi");
    const std::string out = dir.file("sortie é.avi");
    makeSoundFixture(c, in, c.seconds);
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
    ASSERT_GT(double(want.size()), 44100 * 2 * (c.seconds - 1));
    const Match m = compare(got, want);
    EXPECT_GT(m.worst, 0.99) << "window at " << m.worstAt << " s";
    EXPECT_LE(std::abs(m.lag), 44) << "sound shifted by " << m.lag << " samples";
    EXPECT_NEAR(m.lengthDiff, 0.0, 0.005);
}

bool canWrite(const SoundCase &c)
{
    if (fromGstreamer(c.encoder))
        return haveGstreamer(gstEncoder(c.encoder).empty() ? "audiotestsrc" : gstEncoder(c.encoder));
    return haveEncoder(c.encoder);
}

// The decoder's state carries across the half-second chunks: with a fresh decoder per
// chunk MP3 and AC-3 lost or garbled the first 40 ms of every chunk and AC-3 came out
// short by the frames held back at each chunk's end.
TEST_P(AviSound, MatchesFfmpegInEveryWindow)
{
    const SoundCase &c = GetParam();
    if (!canWrite(c))
        GTEST_SKIP() << "no writer for " << c.name;
    expectSoundLikeFfmpeg(c);
}

INSTANTIATE_TEST_SUITE_P(Writers, AviSound, testing::ValuesIn(kSoundCases),
                         [](const testing::TestParamInfo<SoundCase> &i) { return std::string(i.param.name); });

// Codecs whose packets have no size of their own were cut at the format block's block
// size (FLAC 2 bytes, Vorbis 4, Speex 2) and the scraps decoded: FLAC to no sound at
// all, Vorbis to some three times its length of silence, Speex to nine times its
// length, each conversion reported a success. Each stored chunk is one packet.
TEST(AviSoundPackets, CompressedSoundDecodedToNothingWasReportedAsConverted)
{
    const SoundCase cases[] = {
        {"flac_mono_44100", "flac", "-c:a flac", 44100, 1},
        {"flac_stereo_48000", "flac", "-c:a flac", 48000, 2},
        {"vorbis_stereo_44100", "libvorbis", "-c:a libvorbis", 44100, 2},
        {"vorbis_mono_22050", "libvorbis", "-c:a libvorbis", 22050, 1},
        {"vorbis_native_stereo_44100", "vorbis", "-c:a vorbis -strict -2", 44100, 2},
        {"speex_mono_16000", "libspeex", "-c:a libspeex", 16000, 1},
        {"speex_mono_32000_three_frames_a_packet", "libspeex", "-c:a libspeex -frames_per_packet 3", 32000, 1},
    };
    for (const SoundCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (!canWrite(c)) {
            ADD_FAILURE() << "no writer for " << c.name;
            continue;
        }
        expectSoundLikeFfmpeg(c);
    }
}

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
        {"eac3 5.1 decodes to 6 channels", "eac3", "-c:a eac3", 6, "Unsupported number of channels."},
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

// The time of the input's first sound packet after its first picture and the longest
// of its first packets, as ffprobe reads the container's timestamps. The first picture
// is our output's first frame; ffmpeg times it after the video's start by the decoder's
// reorder delay, and mencoder starts the sound of B-frame video with it.
struct SoundTiming {
    double start = 0.0;
    double packet = 0.0;
};

SoundTiming soundTiming(const std::string &file)
{
    const std::string out = run("ffprobe -v error -select_streams a:0 -show_entries packet=pts_time,duration_time "
                                "-read_intervals %+#8 -of csv=p=0 '" + file + "' 2>/dev/null");
    SoundTiming t;
    std::istringstream lines(out);
    double previous = -1.0;
    for (std::string line; std::getline(lines, line);) {
        const double pts = std::atof(line.c_str());
        const size_t comma = line.find(',');
        const double duration = comma == std::string::npos ? 0.0 : std::atof(line.c_str() + comma + 1);
        if (previous < 0.0)
            t.start = pts;
        else
            t.packet = std::max(t.packet, pts - previous);
        t.packet = std::max(t.packet, duration);
        previous = pts;
    }
    const std::string picture = run("ffprobe -v error -select_streams v:0 -show_entries "
                                    "frame=best_effort_timestamp_time -read_intervals %+#12 -of csv=p=0 '" +
                                    file + "' 2>/dev/null | head -n 1");
    t.start = std::max(0.0, t.start - std::atof(picture.c_str()));
    return t;
}

// The input's sound in its place in time: ffmpeg's decode after silence up to the
// first packet's timestamp. The container's times, not the decoded frames': ffmpeg's
// WMA decoder stamps its first frame with the third packet's time.
std::vector<int16_t> timedReference(const std::string &file, const SoundTiming &timing)
{
    std::vector<int16_t> s = decodeSound(file, "-ar 44100 -ac 2");
    s.insert(s.begin(), size_t(std::lround(timing.start * 44100)) * 2, int16_t(0));
    return s;
}

// Seconds of the first stereo frame louder than a quiet hiss; -1 for none.
double firstSound(const std::vector<int16_t> &s)
{
    for (size_t i = 0; i < s.size(); ++i)
        if (std::abs(int(s[i])) > 2000)
            return double(i / 2) / 44100.0;
    return -1.0;
}

// Our output's sound against the input's timed decode: the first sound at its time,
// the end within one packet and every window alike.
void expectTimedSound(const std::string &in, const std::string &out)
{
    const SoundTiming timing = soundTiming(in);
    const std::vector<int16_t> want = timedReference(in, timing), got = decodeSound(out, "");
    ASSERT_GT(want.size(), 44100u * 2);
    EXPECT_NEAR(firstSound(got), firstSound(want), 0.002) << "the first sound";
    const double packet = std::max(timing.packet, 0.005);
    const Match m = compare(got, want);
    EXPECT_GT(m.worst, 0.99) << "window at " << m.worstAt << " s";
    EXPECT_LE(std::abs(m.lag), 44) << "sound shifted by " << m.lag << " samples";
    EXPECT_NEAR(m.lengthDiff, 0.0, packet) << "the end, one packet " << packet << " s";
}

// Offset of the stream header of the first audio stream (its "strh" tag).
size_t soundHeader(const Bytes &b)
{
    size_t auds = findTag(b, "auds");
    while (auds != std::string::npos && (auds < 8 || tagAt(b, auds - 8) != "strh"))
        auds = findTag(b, "auds", auds + 1);
    return auds == std::string::npos ? auds : auds - 8;
}

// Makes the sound stream counted in bytes (dwSampleSize 1 at its byte rate), as
// mencoder and GStreamer store MP3 and AC-3.
void countSoundInBytes(const std::string &file)
{
    Bytes b = readFile(file);
    const size_t strh = soundHeader(b);
    ASSERT_NE(strh, std::string::npos);
    const size_t strf = findTag(b, "strf", strh);
    ASSERT_NE(strf, std::string::npos);
    const uint32_t bytesPerSecond = le32At(b, strf + 16);
    ASSERT_GT(bytesPerSecond, 0u);
    put32le(b, strh + 8 + 20, 1);              // dwScale
    put32le(b, strh + 8 + 24, bytesPerSecond); // dwRate
    put32le(b, strh + 8 + 44, 1);              // dwSampleSize
    put16le(b, strf + 8 + 12, 1);              // nBlockAlign, else ffmpeg times no packet
    writeFile(file, b);
}

// Empty sound chunks hold nothing and take no time: ffmpeg writes them beside video
// with B-frames, and the first of them ended the sound (a few hundredths of a second
// kept of minutes, reported as a success). Read on past them, wherever they lie and
// however the stream counts its samples.
TEST(AviSoundEmptyChunks, EmptySoundChunkEndsTheSound)
{
    if (!haveEncoder("libmp3lame") || !haveEncoder("ac3"))
        GTEST_SKIP() << "no MP3 or AC-3 encoder";
    const Bytes none;
    auto emptyAfter = [](std::vector<MoviChunk> &c, size_t sound, int count) {
        insertEmptyChunks(c, "01wb", sound, size_t(count), 0x10);
    };
    struct Case {
        const char *name;
        const char *audio;
        const char *video;
        bool bytes;
        std::function<void(std::vector<MoviChunk> &)> edit;
    } cases[] = {
        {"mp3 beside B-frames, as ffmpeg writes it", "-c:a libmp3lame -b:a 128k", "-c:v mpeg4 -bf 2 -vtag XVID", false,
         nullptr},
        {"ac3 beside H.264, as ffmpeg writes it", "-c:a ac3 -b:a 192k", "-c:v libx264", false, nullptr},
        {"mp3, thirty in a row", "-c:a libmp3lame -b:a 128k", "-c:v mpeg4 -bf 0", false,
         [&](std::vector<MoviChunk> &c) { emptyAfter(c, 10, 30); }},
        {"mp3, at the very end", "-c:a libmp3lame -b:a 128k", "-c:v mpeg4 -bf 0", false,
         [&](std::vector<MoviChunk> &c) { emptyAfter(c, SIZE_MAX, 5); }},
        {"mp3, after every chunk", "-c:a libmp3lame -b:a 128k", "-c:v mpeg4 -bf 0", false,
         [](std::vector<MoviChunk> &c) {
             for (size_t i = 0; i < c.size(); ++i)
                 if (c[i].id == "01wb" && !c[i].data.empty())
                     c.insert(c.begin() + long(++i), MoviChunk{"01wb", Bytes(), 0x10});
         }},
        {"ac3 counted in bytes, beside B-frames", "-c:a ac3 -b:a 192k", "-c:v mpeg4 -bf 2 -vtag XVID", true, nullptr},
        {"ac3 counted in bytes, thirty in a row and at the end", "-c:a ac3 -b:a 192k", "-c:v mpeg4 -bf 0", true,
         [&](std::vector<MoviChunk> &c) {
             emptyAfter(c, 10, 30);
             emptyAfter(c, SIZE_MAX, 5);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string in = dir.file("entrée vide.avi"), out = dir.file("sortie é.avi");
        makeMedia(videoSource("160x120", "25", 2.5) + " " + toneSource(44100, 2, 2.5),
                  "-map 0:v -map 1:a " + std::string(c.video) + " " + c.audio + " -ac 2 -f avi", in);
        if (c.edit)
            rewriteMovi(in, c.edit);
        if (c.bytes)
            countSoundInBytes(in);
        CVT_Request request;
        fillRequest(&request, CVT_INPUT_AVI, out);
        ASSERT_TRUE(convertVideo(in, out, &request)) << request.errorText;
        expectTimedSound(in, out);
    }
}

struct VideoSoundCase {
    const char *name;
    const char *writer; // "ffmpeg", "gst" or "mencoder"
    const char *video;  // the writer's video options or elements
    const char *audio;  // its sound options or elements
    const char *needs;  // ffmpeg encoders or GStreamer elements, blank-separated
};

void PrintTo(const VideoSoundCase &c, std::ostream *os) { *os << c.name; }

// Each compressed sound beside video with and without B-frames, from each writer that
// can write it: ffmpeg puts empty sound chunks beside B-frames and H.264, mencoder
// starts the sound late by the frames the B-frames hold back.
const VideoSoundCase kVideoSoundCases[] = {
#define KV_FFMPEG_SOUND(codec, audio, encoder)                                                                      \
    {"ffmpeg_" codec "_mpeg4", "ffmpeg", "-c:v mpeg4 -bf 0", audio, encoder},                                      \
        {"ffmpeg_" codec "_xvid_bframes", "ffmpeg", "-c:v mpeg4 -bf 2 -vtag XVID", audio, encoder},                 \
        {"ffmpeg_" codec "_x264", "ffmpeg", "-c:v libx264", audio, "libx264 " encoder},                              \
        {"ffmpeg_" codec "_mpeg2_bframes", "ffmpeg", "-c:v mpeg2video -bf 2", audio, encoder}
    KV_FFMPEG_SOUND("mp3", "-c:a libmp3lame -b:a 128k", "libmp3lame"),
    KV_FFMPEG_SOUND("aac", "-c:a aac -b:a 128k", "aac"),
    KV_FFMPEG_SOUND("ac3", "-c:a ac3 -b:a 192k", "ac3"),
    KV_FFMPEG_SOUND("mp2", "-c:a mp2 -b:a 192k", "mp2"),
    KV_FFMPEG_SOUND("wmav2", "-c:a wmav2 -b:a 128k", "wmav2"),
#undef KV_FFMPEG_SOUND
#define KV_GST_SOUND(codec, audio, element)                                                                         \
    {"gst_" codec "_x264", "gst", "x264enc ! h264parse", audio, "x264enc " element},                                \
        {"gst_" codec "_mpeg4_bframes", "gst", "avenc_mpeg4 max-bframes=2", audio, "avenc_mpeg4 " element}
    KV_GST_SOUND("mp3", "lamemp3enc target=bitrate bitrate=128 cbr=true ! mpegaudioparse", "lamemp3enc"),
    KV_GST_SOUND("ac3", "avenc_ac3 ! ac3parse", "avenc_ac3"),
    KV_GST_SOUND("mp2", "avenc_mp2 ! mpegaudioparse", "avenc_mp2"),
    KV_GST_SOUND("aac", "avenc_aac ! aacparse", "avenc_aac"),
    KV_GST_SOUND("wmav2", "avenc_wmav2", "avenc_wmav2"),
#undef KV_GST_SOUND
    // Its AC-3, MP2 and AAC need a channel layout the libavcodec it is built with refuses.
    {"mencoder_mp3_mpeg4_bframes", "mencoder", "-ovc lavc -lavcopts vcodec=mpeg4:vmax_b_frames=2",
     "-oac mp3lame -lameopts cbr:br=128", ""},
    {"mencoder_mp3_x264_bframes", "mencoder", "-ovc x264 -x264encopts bframes=2", "-oac mp3lame -lameopts cbr:br=128",
     ""},
    {"mencoder_wmav2_mpeg4_bframes", "mencoder", "-ovc lavc -lavcopts vcodec=mpeg4:vmax_b_frames=2:acodec=wmav2",
     "-oac lavc", ""},
    {"mencoder_wmav2_x264_bframes", "mencoder", "-ovc x264 -x264encopts bframes=2", "-oac lavc -lavcopts acodec=wmav2",
     ""},
};

// The writer and each of its encoders the case needs are there.
bool canWrite(const VideoSoundCase &c)
{
    const std::string writer = c.writer;
    if (writer == "mencoder" && !haveProgram("mencoder"))
        return false;
    std::istringstream needs(c.needs);
    for (std::string n; needs >> n;)
        if (writer == "gst" ? !haveGstreamer(n) : !haveEncoder(n))
            return false;
    return true;
}

// 2.5 s of 160x120 video with tones (GStreamer: noise) of 44100 Hz stereo.
void makeVideoSoundFixture(const VideoSoundCase &c, const ScratchDir &dir, const std::string &file)
{
    const std::string writer = c.writer;
    if (writer == "ffmpeg") {
        makeMedia(videoSource("160x120", "25", 2.5) + " " + toneSource(44100, 2, 2.5),
                  "-map 0:v -map 1:a " + std::string(c.video) + " " + c.audio + " -ac 2 -f avi", file);
    } else if (writer == "gst") {
        ASSERT_TRUE(sh("gst-launch-1.0 -q avimux name=m ! filesink location='" + file +
                       "' videotestsrc num-buffers=63 ! video/x-raw,width=160,height=120,framerate=25/1 ! " + c.video +
                       " ! m. audiotestsrc wave=red-noise volume=0.5 num-buffers=50 samplesperbuffer=2205 ! "
                       "audio/x-raw,rate=44100,channels=2 ! audioconvert ! " + c.audio + " ! m. >/dev/null 2>&1"))
            << "GStreamer could not make " << file;
    } else {
        const std::string source = dir.file("source brute.avi");
        makeMedia(videoSource("160x120", "25", 2.5) + " " + toneSource(44100, 2, 2.5),
                  "-map 0:v -map 1:a -c:v rawvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f avi", source);
        ASSERT_TRUE(sh("mencoder -really-quiet '" + source + "' " + c.video + " " + c.audio + " -o '" + file +
                       "' >/dev/null 2>&1"))
            << "mencoder could not make " << file;
    }
}

class AviSoundBesideVideo : public testing::TestWithParam<VideoSoundCase> {};

// The sound against ffmpeg's decode with its timestamps: at its time, as long, alike
// in every window. With empty chunks beside B-frames it ended after the first packet.
TEST_P(AviSoundBesideVideo, KeepsItsPlaceInTime)
{
    const VideoSoundCase &c = GetParam();
    if (!canWrite(c))
        GTEST_SKIP() << "no writer for " << c.name;
    ScratchDir dir;
    const std::string in = dir.file("entrée " + std::string(c.name) + ".avi"), out = dir.file("sortie é.avi");
    makeVideoSoundFixture(c, dir, in);
    CVT_Request request;
    fillRequest(&request, CVT_INPUT_AVI, out);
    ASSERT_TRUE(convertVideo(in, out, &request)) << request.errorText;
    expectTimedSound(in, out);
}

INSTANTIATE_TEST_SUITE_P(Writers, AviSoundBesideVideo, testing::ValuesIn(kVideoSoundCases),
                         [](const testing::TestParamInfo<VideoSoundCase> &i) { return std::string(i.param.name); });

// GStreamer writing an AVI to a pipe cannot go back to its sizes: the form and "movi"
// keep what the headers take, and the frames and sound follow them to the end of the
// file, where ffmpeg and players read them. It was refused, "Can't get video stream.".
// Converted, it gives what the same stream written to a file gives.
TEST(AviFromAPipe, AviWrittenToAPipeWasRefused)
{
    const struct {
        const char *name;
        const char *video;
        const char *audio; // empty: no sound
        const char *needs;
    } cases[] = {
        {"x264 and mp3", "x264enc ! h264parse", "lamemp3enc target=bitrate bitrate=128 cbr=true ! mpegaudioparse",
         "x264enc lamemp3enc"},
        {"mpeg4 with B-frames and pcm", "avenc_mpeg4 max-bframes=2", "audio/x-raw,format=S16LE", "avenc_mpeg4"},
        {"jpeg without sound", "jpegenc", "", "jpegenc"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream needs(c.needs);
        bool can = true;
        for (std::string n; needs >> n;)
            can = can && haveGstreamer(n);
        if (!can) {
            ADD_FAILURE() << "GStreamer lacks " << c.needs;
            continue;
        }
        ScratchDir dir;
        const std::string piped = dir.file("tuyau é.avi"), filed = dir.file("fichier é.avi");
        std::string sound;
        if (*c.audio)
            sound = std::string(" audiotestsrc wave=sine freq=440 num-buffers=50 samplesperbuffer=2205 ! "
                                "audio/x-raw,rate=44100,channels=2 ! audioconvert ! ") + c.audio + " ! m.";
        const std::string pipeline = " videotestsrc num-buffers=63 ! video/x-raw,width=160,height=120,framerate=25/1 ! " +
                                     std::string(c.video) + " ! m." + sound;
        ASSERT_TRUE(sh("gst-launch-1.0 -q avimux name=m ! fdsink fd=1" + pipeline + " 2>/dev/null | cat > '" + piped +
                       "'"));
        ASSERT_TRUE(sh("gst-launch-1.0 -q avimux name=m ! filesink location='" + filed + "'" + pipeline +
                       " >/dev/null 2>&1"));
        const Bytes written = readFile(piped);
        ASSERT_GT(written.size(), 10000u);
        ASSERT_LT(le32At(written, 4), written.size() / 2) << "GStreamer fixed its sizes";
        ASSERT_EQ(le32At(readFile(filed), 4), fileSize(filed) - 8);

        std::string outs[2];
        for (int i = 0; i < 2; ++i) {
            outs[i] = dir.file(i == 0 ? "sortie tuyau.avi" : "sortie fichier.avi");
            CVT_Request request;
            fillRequest(&request, CVT_INPUT_AVI, outs[i], 100);
            ASSERT_TRUE(convertVideo(i == 0 ? piped : filed, outs[i], &request)) << request.errorText;
        }
        const std::string frames = packetSums(outs[0]);
        EXPECT_EQ(std::count(frames.begin(), frames.end(), '\n'), 63);
        EXPECT_EQ(frames, packetSums(outs[1])) << "frames unlike those of the file written whole";
        EXPECT_EQ(decodeSound(outs[0], ""), decodeSound(outs[1], ""));
        if (*c.audio)
            expectTimedSound(piped, outs[0]);
        else
            EXPECT_TRUE(streamsOf(probeStreams(outs[0]), "audio").empty());
    }
}

// A stream of nothing but empty chunks is no sound, and its reading ends.
TEST(AviSoundEmptyChunks, OnlyEmptyChunksGiveNoSound)
{
    ScratchDir dir;
    const std::string in = dir.file("entrée vide.avi"), out = dir.file("sortie é.avi");
    makeMedia(videoSource("32x24", "25", 2.0) + " " + toneSource(44100, 2, 2.0),
              "-map 0:v -map 1:a -c:v mpeg4 -c:a libmp3lame -ac 2 -f avi", in);
    rewriteMovi(in, [](std::vector<MoviChunk> &c) {
        for (MoviChunk &m : c)
            if (m.id == "01wb")
                m.data.clear();
    });
    CVT_Request request;
    fillRequest(&request, CVT_INPUT_AVI, out);
    ASSERT_TRUE(convertVideo(in, out, &request)) << request.errorText;
    EXPECT_EQ(streamsOf(probeStreams(out), "video").size(), 1u);
    EXPECT_TRUE(decodeSound(out, "").empty());
}

// 2 s of stereo MP3 at 128 kbit/s beside video without B-frames, and one mono frame
// of the same size: no sound of the stereo stream's format.
const char kMp3[] = " -c:a libmp3lame -b:a 128k -f avi";

void makeMp3Pair(const std::string &in)
{
    makeMedia(videoSource("32x24", "25", 2.0) + " " + toneSource(44100, 2, 2.0),
              std::string("-map 0:v -map 1:a -c:v mpeg4 -bf 0 -ac 2") + kMp3, in);
}

Bytes monoMp3Frame(const ScratchDir &dir)
{
    const std::string mono = dir.file("mono.avi");
    makeMedia(toneSource(44100, 1, 0.5), std::string("-ac 1") + kMp3, mono);
    Bytes frame;
    rewriteMovi(mono, [&](std::vector<MoviChunk> &chunks) {
        int sound = 0;
        for (const MoviChunk &m : chunks)
            if (m.id == "00wb" && ++sound == 5) // the only stream
                frame = m.data;
    });
    return frame;
}

// Converts in and compares the sound with ffmpeg's decode of it: as long within an MP3
// frame, every window alike apart from the bad frames' (at the times in bad) and the
// one after each, whose bit reservoir it was, and not moved.
void expectAlikeAwayFromBadFrames(const std::string &in, const std::string &out, const std::vector<double> &bad,
                                  double frame)
{
    const std::vector<int16_t> want = decodeSound(in, "-ar 44100 -ac 2");
    ASSERT_NEAR(want.size() / 2 / 44100.0, 2.0, 0.1);
    CVT_Request request;
    fillRequest(&request, CVT_INPUT_AVI, out);
    ASSERT_TRUE(convertVideo(in, out, &request)) << request.errorText;
    const std::vector<int16_t> got = decodeSound(out, "");
    EXPECT_NEAR(got.size() / 2 / 44100.0, want.size() / 2 / 44100.0, frame) << "ffmpeg's length";
    const Match m = compare(got, want, [&](double from, double to) {
        return std::any_of(bad.begin(), bad.end(), [&](double t) { return to > t - frame && from < t + 3 * frame; });
    });
    EXPECT_GT(m.worst, 0.99) << "window at " << m.worstAt << " s";
    EXPECT_LE(std::abs(m.lag), 44) << "sound shifted by " << m.lag << " samples";
}

// Empty chunks before a chunk that cannot be decoded took the time of the silence that
// stood in for it: their samples were counted into that chunk's, and 1000 of them
// before one bad MP3 frame of a 2 s file gave 28 s of sound, reported as a success.
// The bad chunk holds a mono frame in a stereo stream, no sound of the stream's
// format. It is silence for its own time; the sound keeps ffmpeg's length and, away
// from the bad frames, its windows.
TEST(AviSoundEmptyChunks, EmptyChunksBeforeABadChunkBecameSilence)
{
    if (!haveEncoder("libmp3lame"))
        GTEST_SKIP() << "no MP3 encoder";
    const double frame = 1152.0 / 44100;
    struct Case {
        const char *name;
        int places; // every third sound chunk from the sixth on
        bool bytes;
    } cases[] = {
        {"one bad chunk after 1000 empty ones", 1, false},
        {"19 such places", 19, false},
        {"counted in bytes, 19 such places", 19, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string in = dir.file("entrée vide gâtée.avi"), out = dir.file("sortie é.avi");
        makeMp3Pair(in);
        const Bytes monoFrame = monoMp3Frame(dir);
        ASSERT_FALSE(monoFrame.empty());
        std::vector<double> bad; // the bad frames' times in the decoded sound
        rewriteMovi(in, [&](std::vector<MoviChunk> &chunks) {
            int sound = 0;
            for (size_t i = 0; i < chunks.size() && int(bad.size()) < c.places; ++i) {
                if (chunks[i].id != "01wb" || chunks[i].data.empty())
                    continue;
                if (++sound < 6 || (sound - 6) % 3 != 0)
                    continue;
                chunks[i].data = monoFrame;
                bad.push_back((sound - 1) * frame);
                chunks.insert(chunks.begin() + long(i), 1000, MoviChunk{"01wb", Bytes(), 0x10});
                i += 1000;
            }
        });
        ASSERT_EQ(int(bad.size()), c.places);
        if (c.bytes)
            countSoundInBytes(in);
        expectAlikeAwayFromBadFrames(in, out, bad, frame);
    }
}

// Headers that state the sound's time wrong, as real writers do: mencoder states each
// chunk of its stream copies as one sample of the byte rate, GStreamer's avimux a VBR
// stream's average byte rate, and headers were seen with rates some times too high.
// The sound was held to the stated time (with a spare) and the rest dropped, and a
// chunk that could not be decoded stood for the stated time, none at all past the
// stated end: 2 s came out as 0.1 s, or the sound after a bad chunk played early. Here
// MP3 of 128 kbit/s with mono frames of its size in place of some stereo ones: ours is
// ffmpeg's decode in every window apart from the bad frames, as long and not moved.
TEST(AviSoundStated, HeaderTimeCutTheSoundAndMovedWhatFollowsALostChunk)
{
    if (!haveEncoder("libmp3lame"))
        GTEST_SKIP() << "no MP3 encoder";
    const double frame = 1152.0 / 44100;
    struct Case {
        const char *name;
        int scale;    // the stated dwScale, 0: each chunk one sample of the byte rate
        double times; // the stated rate (or byte rate) against the true one
        bool bytes;   // counted in bytes
    } cases[] = {
        {"each chunk one sample of the byte rate", 0, 1, false},
        {"rate stated three times too high", 1152, 3, false},
        {"counted in bytes at twice the byte rate", 1, 2, true},
    };
    ScratchDir dir;
    const Bytes monoFrame = monoMp3Frame(dir);
    ASSERT_FALSE(monoFrame.empty());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.file("entrée mal datée.avi"), out = dir.file("sortie é.avi");
        makeMp3Pair(in);
        std::vector<double> bad;
        uint32_t chunks = 0;
        rewriteMovi(in, [&](std::vector<MoviChunk> &all) {
            for (MoviChunk &m : all) {
                if (m.id != "01wb" || m.data.empty())
                    continue;
                if (++chunks >= 10 && chunks % 7 == 3 && std::abs(int(m.data.size()) - int(monoFrame.size())) <= 1) {
                    m.data = monoFrame;
                    bad.push_back((chunks - 1) * frame);
                }
            }
        });
        ASSERT_GE(bad.size(), 5u);
        if (c.bytes)
            countSoundInBytes(in);
        Bytes b = readFile(in);
        const size_t strh = soundHeader(b);
        ASSERT_NE(strh, std::string::npos);
        const uint32_t bytesPerSecond = le32At(b, findTag(b, "strf", strh) + 16);
        if (c.scale == 0) {
            put32le(b, strh + 8 + 20, 1);
            put32le(b, strh + 8 + 24, bytesPerSecond);
            put32le(b, strh + 8 + 32, chunks);
        } else {
            put32le(b, strh + 8 + 24, uint32_t(le32At(b, strh + 8 + 24) * c.times));
        }
        writeFile(in, b);
        expectAlikeAwayFromBadFrames(in, out, bad, frame);
    }
}

// FLAC frames packed into one stored chunk: libavcodec's decoder gives out every frame
// of the packet, and all of them were gathered at once, however many and however
// large (4000 frames of silence took gigabytes where they decoded at the largest
// block, and failed without a word); here 4000 frames of 16 samples gave 2 s of sound
// for a stream whose chunks state 0.55 s. A chunk is one frame: decoding stays within
// a fixed memory bound (the child's peak resident size, which AddressSanitizer leaves
// to count) and the sound within the stream's stated time plus one packet, as long as
// ffmpeg's (which takes a chunk's first frame) and as silent.
TEST(AviSoundPackets, FlacFramesPackedInOneChunkTookGigabytes)
{
    if (!haveEncoder("flac"))
        GTEST_SKIP() << "no FLAC encoder";
    const int from = 50; // sound chunks before the packed one
    for (const int frames : {400, 4000}) {
        SCOPED_TRACE(std::to_string(frames) + " frames in one chunk");
        ScratchDir dir;
        const std::string in = dir.file("entrée flac tassée.avi"), out = dir.file("sortie é.avi");
        makeMedia(videoSource("32x24", "25", 2.0) + " -f lavfi -i anullsrc=r=44100:cl=stereo",
                  "-map 0:v -map 1:a -t 2 -c:v mpeg4 -c:a flac -frame_size 16 -ac 2 -f avi", in);
        long chunks = 0;
        rewriteMovi(in, [&](std::vector<MoviChunk> &c) {
            std::vector<MoviChunk> kept;
            size_t packed = 0;
            int sound = 0;
            for (MoviChunk &m : c) {
                if (m.id == "01wb" && ++sound > from + 1 && sound <= from + frames) {
                    append(kept[packed].data, m.data);
                    continue;
                }
                if (m.id == "01wb" && sound == from + 1)
                    packed = kept.size();
                chunks += m.id == "01wb";
                kept.push_back(m);
            }
            ASSERT_GE(sound, from + 10 + frames);
            c = kept;
        });
        const Bytes b = readFile(in);
        const size_t strh = soundHeader(b);
        ASSERT_NE(strh, std::string::npos);
        ASSERT_EQ(le32At(b, strh + 8 + 44), 0u) << "the sound is not counted in chunks";
        const double stated = double(chunks) * le32At(b, strh + 8 + 20) / le32At(b, strh + 8 + 24);
        ASSERT_NEAR(le32At(b, strh + 8 + 20) * 44100.0 / le32At(b, strh + 8 + 24), 16.0, 1e-9) << "one frame a chunk";
        const std::vector<int16_t> want = decodeSound(in, "-ar 44100 -ac 2");

        const std::string answer = answerOfChild([&] {
            resetPeakMemory();
            const long long base = memoryKb("VmRSS");
            CVT_Request request;
            fillRequest(&request, CVT_INPUT_AVI, out);
            const bool ok = convertVideo(in, out, &request);
            return std::to_string(memoryKb("VmHWM") - base) + " " + (ok ? "1" : "0") + request.errorText;
        });
        std::istringstream fields(answer);
        long long grown = -1;
        std::string result;
        fields >> grown;
        fields.get();
        std::getline(fields, result);
        ASSERT_FALSE(answer.empty()) << "the conversion's child died";
        EXPECT_LT(grown, 512 * 1024) << "KiB grown during the conversion";
        ASSERT_EQ(result.substr(0, 1), "1") << "conversion failed: " << result;
        const std::vector<int16_t> got = decodeSound(out, "");
        const double packet = 16 / 44100.0, seconds = got.size() / 2 / 44100.0;
        EXPECT_LE(seconds, stated + packet) << "the stream states " << stated << " s";
        EXPECT_NEAR(seconds, want.size() / 2 / 44100.0, packet) << "ffmpeg's length";
        EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](int16_t v) { return v == 0; }));
    }
}

// A stream whose header starts it late (dwStart) begins at that time after silence,
// where ffmpeg and players put it; it came out at the start, early by its delay.
// Silence for 8-bit sound is the output's zeros, not the input format's.
TEST(AviSoundLate, LateSoundIsMovedToTheStart)
{
    struct Case {
        const char *name;
        const char *audio;
        int rate;
        uint32_t start; // in the stream's own samples
        bool bytes;
    } cases[] = {
        {"pcm 16 bits at 8000 Hz, half a second", "-c:a pcm_s16le", 8000, 4000, false},
        {"pcm 8 bits at 22050 Hz, 0.3 s", "-c:a pcm_u8", 22050, 6615, false},
        {"mp3 one chunk a packet, 19 packets", "-c:a libmp3lame -b:a 128k", 44100, 19, false},
        {"ac3 counted in bytes, 0.25 s", "-c:a ac3 -b:a 192k", 48000, 6000, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string in = dir.file("entrée tard.avi"), out = dir.file("sortie é.avi");
        makeMedia(videoSource("160x120", "25", 2.5) + " " + toneSource(c.rate, 1, 1.8),
                  "-map 0:v -map 1:a -c:v mpeg4 " + std::string(c.audio) + " -ac 1 -f avi", in);
        if (c.bytes)
            countSoundInBytes(in);
        Bytes b = readFile(in);
        const size_t strh = soundHeader(b);
        ASSERT_NE(strh, std::string::npos);
        put32le(b, strh + 8 + 28, c.start); // dwStart
        writeFile(in, b);
        CVT_Request request;
        fillRequest(&request, CVT_INPUT_AVI, out);
        ASSERT_TRUE(convertVideo(in, out, &request)) << request.errorText;
        expectTimedSound(in, out);
    }
}

// A start beyond the video (here some 35 hours) is silence for the video's length at
// most, then the sound: no unbounded silence, no hang.
TEST(AviSoundLate, SilenceBeforeTheSoundEndsWithTheVideo)
{
    ScratchDir dir;
    const std::string in = dir.file("entrée tard.avi"), out = dir.file("sortie é.avi");
    makeMedia(videoSource("32x24", "25", 1.0) + " " + toneSource(8000, 1, 1.0),
              "-map 0:v -map 1:a -c:v mpeg4 -c:a pcm_s16le -ac 1 -f avi", in);
    Bytes b = readFile(in);
    const size_t strh = soundHeader(b);
    ASSERT_NE(strh, std::string::npos);
    put32le(b, strh + 8 + 28, 0xFFFFFFFFu);
    writeFile(in, b);
    CVT_Request request;
    fillRequest(&request, CVT_INPUT_AVI, out);
    ASSERT_TRUE(convertVideo(in, out, &request)) << request.errorText;
    const std::vector<int16_t> got = decodeSound(out, "");
    EXPECT_NEAR(got.size() / 2 / 44100.0, 2.0, 0.01);
    EXPECT_NEAR(firstSound(got), 1.0, 0.01);
}

// A piece that cannot be decoded is silence for the time of the bytes it loses, bytes
// kept from earlier pieces included; by their share of a tiny piece that time was
// fifty times the piece's. AC-3 declared mono (its stereo frames cannot be decoded as
// such), every other frame stored as its first 16 bytes and then the rest, each chunk
// one of the stream's samples: the 16 bytes complete the frame held before them, and
// the sound was 49 s of silence for a stream of 4 s. It stays within the time the
// stream states, and silent.
TEST(AviSoundRefused, SilenceForALostPieceOutlastedTheStream)
{
    ScratchDir dir;
    const std::string in = dir.file("entrée coupée.avi"), out = dir.file("sortie é.avi");
    makeMedia(videoSource("32x24", "25", 2.0) + " " + toneSource(48000, 2, 2.0),
              "-map 0:v -map 1:a -c:v mpeg4 -c:a ac3 -b:a 192k -ac 2 -f avi", in);
    uint32_t chunks = 0;
    rewriteMovi(in, [&](std::vector<MoviChunk> &c) {
        for (size_t i = 0; i < c.size(); ++i) {
            if (c[i].id != "01wb")
                continue;
            if (++chunks % 2 == 0 && c[i].data.size() > 16) {
                MoviChunk head{"01wb", Bytes(c[i].data.begin(), c[i].data.begin() + 16), 0x10};
                c[i].data.erase(c[i].data.begin(), c[i].data.begin() + 16);
                c.insert(c.begin() + long(i++), head);
                ++chunks;
            }
        }
    });
    Bytes b = readFile(in);
    const size_t strh = soundHeader(b);
    ASSERT_NE(strh, std::string::npos);
    ASSERT_EQ(le32At(b, strh + 8 + 44), 0u) << "the sound is not counted in chunks";
    put32le(b, strh + 8 + 32, chunks); // dwLength: every chunk one of the stream's samples
    const double stated = double(chunks) * le32At(b, strh + 8 + 20) / le32At(b, strh + 8 + 24);
    const size_t strf = findTag(b, "strf", strh);
    ASSERT_NE(strf, std::string::npos);
    put16le(b, strf + 8 + 2, 1); // mono
    writeFile(in, b);

    CVT_Request request;
    fillRequest(&request, CVT_INPUT_AVI, out);
    ASSERT_TRUE(convertVideo(in, out, &request)) << request.errorText;
    const std::vector<int16_t> got = decodeSound(out, "");
    EXPECT_LE(got.size() / 2 / 44100.0, stated + 0.01);
    EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](int16_t v) { return v == 0; }));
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
    std::vector<unsigned char> eac3 = block(0xFFFE, 22, 0, true);
    const unsigned char eac3Guid[16] = {0xAF, 0x87, 0xFB, 0xA7, 0x02, 0x2D, 0xFB, 0x42,
                                        0xA4, 0xD4, 0x05, 0xCD, 0x93, 0x84, 0x3B, 0xDD};
    std::memcpy(&eac3[24], eac3Guid, sizeof eac3Guid);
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
        {"e-ac-3 as ffmpeg writes it", eac3, 40, 0x2000},
    };
    for (const Case &c : cases) {
        // A copy of exactly the given size, so that a read past it shows under ASan.
        std::vector<unsigned char> exact(c.bytes.begin(), c.bytes.begin() + long(c.size));
        EXPECT_EQ(CVT_waveFormatTag(exact.data(), exact.size()), c.tag) << c.name;
    }
    EXPECT_EQ(CVT_waveFormatTag(nullptr, 0), 0u);
}

} // namespace
