// Every second of sound a file holds, in files other programs write: mencoder's stream
// copies, GStreamer's VBR MP3, headers that state a wrong rate, compressed WAV past
// 16 MB, FLAC frames packed into chunks. A header's stated time is no bound on the
// sound: each output is compared 50 ms window by 50 ms window with ffmpeg's decode of
// the input (with the source where ffmpeg cannot read the input back), its first loud
// sound at the same time.
#include "audio_fixtures.h"
#include "video_fixtures.h"

#include "tests/support/avi_movi.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>

using namespace kvtest;

namespace {

const double kQuiet = 1.5; // seconds of silence before the tones

// Silence, then tones whose loudness changes from window to window, so that a missing,
// moved or wrong stretch of sound shows in its windows.
std::string quietThenTones(int rate, double seconds, double quiet = kQuiet)
{
    char buf[400];
    std::snprintf(buf, sizeof buf,
                  "-f lavfi -i \"aevalsrc='gt(t,%g)*(0.25+0.1*sin(2*PI*0.7*t))*sin(2*PI*(150*t+9*t*t))+"
                  "gt(t,%g)*0.1*sin(2*PI*330*t)|gt(t,%g)*(0.2+0.1*sin(2*PI*1.3*t))*sin(2*PI*(500*t-4*t*t))':"
                  "s=%d:d=%g\"",
                  quiet, quiet, quiet, rate, seconds);
    return buf;
}

// Silence, then loud white noise on each channel of its own, as a filter graph for
// ffmpeg's -filter_complex; the inputs go before it.
std::string quietThenNoise(double quiet, double noise, double amplitude)
{
    char buf[400];
    std::snprintf(buf, sizeof buf,
                  "-f lavfi -i anullsrc=r=44100:cl=stereo:d=%g -f lavfi -i anoisesrc=r=44100:a=%g:d=%g:seed=1 "
                  "-f lavfi -i anoisesrc=r=44100:a=%g:d=%g:seed=2 "
                  "-filter_complex \"[1][2]amerge=inputs=2[n];[0][n]concat=n=2:v=0:a=1\"",
                  quiet, amplitude, noise, amplitude, noise);
    return buf;
}

bool ffmpeg(const std::string &args) { return sh("ffmpeg -nostdin -v error -y " + args); }

// The fixtures' folder, with a blank and non-ASCII letters in its name: made once for
// the test binary's run, and its files with it.
const ScratchDir &fixtureDir()
{
    static const ScratchDir dir("sound_whole", true);
    return dir;
}

// The fixture of that name, made by make the first time it is asked for; empty when it
// could not be made.
std::string fixture(const std::string &name, const std::function<bool(const std::string &)> &make)
{
    static std::map<std::string, bool> made;
    const std::string path = fixtureDir().file(name);
    auto it = made.find(name);
    if (it == made.end())
        it = made.emplace(name, make(path) && fileSize(path) > 0).first;
    return it->second ? path : std::string();
}

std::string mencoderCopy(const std::string &name, const std::string &source, const std::string &more = "")
{
    if (source.empty())
        return {};
    return fixture(name, [&](const std::string &out) {
        return sh("mencoder -really-quiet " + shellQuoted(source) + " " + more + " -ovc copy -oac copy -o " +
                  shellQuoted(out) + " >/dev/null 2>&1");
    });
}

// mencoder's stream copy of the sound ffmpeg wrote into an MKV file beside video.
std::string mencoderFromMkv(const std::string &name, const std::string &audio)
{
    const std::string mkv = fixture(name + " source.mkv", [&](const std::string &out) {
        return ffmpeg(videoSource("64x48", "25", 8) + " " + quietThenTones(48000, 8) + " -map 0:v -map 1:a -c:v mpeg4 " +
                      audio + " -ac 2 " + shellQuoted(out));
    });
    return mencoderCopy(name + ".avi", mkv);
}

std::string mencoderAc3FromRaw()
{
    const std::string video = fixture("image seule.mkv", [](const std::string &out) {
        return ffmpeg(videoSource("64x48", "25", 8) + " -c:v mpeg4 " + shellQuoted(out));
    });
    const std::string ac3 = fixture("son brut.ac3", [](const std::string &out) {
        return ffmpeg(quietThenTones(48000, 8) + " -c:a ac3 -b:a 192k -ac 2 -f ac3 " + shellQuoted(out));
    });
    if (video.empty() || ac3.empty())
        return {};
    return mencoderCopy("mencoder ac3 brut.avi", video, "-audiofile " + shellQuoted(ac3));
}

std::string mencoderVorbisFromOgg()
{
    const std::string ogg = fixture("vorbis source.ogg", [](const std::string &out) {
        return ffmpeg(videoSource("64x48", "25", 8) + " " + quietThenTones(44100, 8) +
                      " -map 0:v -map 1:a -c:v libtheora -c:a libvorbis -ac 2 " + shellQuoted(out));
    });
    return mencoderCopy("mencoder vorbis ogg.avi", ogg);
}

// GStreamer's lamemp3enc into avimux with no parser between, over a long quiet stretch
// (whose VBR frames are small) and then noise.
std::string gstreamerVbrMp3(const std::string &name, const std::string &encoder)
{
    const std::string wav = fixture("calme puis bruit.wav", [](const std::string &out) {
        return ffmpeg(quietThenNoise(25, 15, 0.5) + " -c:a pcm_s16le " + shellQuoted(out));
    });
    if (wav.empty())
        return {};
    return fixture(name, [&](const std::string &out) {
        return sh("gst-launch-1.0 -q filesrc location=" + shellQuoted(wav) + " ! wavparse ! audioconvert ! " + encoder +
                  " ! avimux name=m ! filesink location=" + shellQuoted(out) +
                  " videotestsrc num-buffers=200 ! video/x-raw,width=32,height=24,framerate=5/1 ! jpegenc ! m. "
                  ">/dev/null 2>&1");
    });
}

// Offset of the stream header ("strh") of the first audio stream; npos for none.
size_t soundHeader(const Bytes &b)
{
    for (size_t at = findTag(b, "strh"); at != std::string::npos; at = findTag(b, "strh", at + 4))
        if (at + 64 <= b.size() && tagAt(b, at + 8) == "auds")
            return at;
    return std::string::npos;
}

// A copy of an AVI file with its sound stream's header ("strh" at strh) and format
// ("strf" at strf) edited.
bool withSoundHeader(const std::string &file, const std::string &out,
                     const std::function<void(Bytes &, size_t strh, size_t strf)> &edit)
{
    Bytes b = readFile(file);
    const size_t strh = soundHeader(b);
    if (strh == std::string::npos)
        return false;
    const size_t strf = findTag(b, "strf", strh);
    if (strf == std::string::npos || strf + 24 > b.size())
        return false;
    edit(b, strh, strf);
    writeFile(out, b);
    return true;
}

// ffmpeg's AVI of 8 s of the tones with the sound stream's header rate (strh dwRate)
// and the format's byte rate (nAvgBytesPerSec) raised by factor in a copy: the header
// then states a fraction of the time the stream holds.
std::string rateRaised(const std::string &name, const std::string &audio, int rate, double factor)
{
    const std::string written = fixture(name + " tel quel.avi", [&](const std::string &out) {
        return ffmpeg(videoSource("32x24", "25", 8) + " " + quietThenTones(rate, 8) + " -map 0:v -map 1:a -c:v mpeg4 " +
                      audio + " -ac 2 -f avi " + shellQuoted(out));
    });
    if (written.empty())
        return {};
    return fixture(name + ".avi", [&](const std::string &out) {
        return withSoundHeader(written, out, [&](Bytes &b, size_t strh, size_t strf) {
            put32le(b, strh + 8 + 24, uint32_t(std::lround(le32At(b, strh + 8 + 24) * factor)));
            put32le(b, strf + 8 + 8, uint32_t(std::lround(le32At(b, strf + 8 + 8) * factor)));
        });
    });
}

// White noise of every bit (which FLAC cannot make smaller) after 2 s of silence,
// written by python3's wave module.
std::string randomNoise(const std::string &name, int rate, double seconds)
{
    return fixture(name, [&](const std::string &out) {
        const std::string script = "import random, sys, wave\n"
                                   "w = wave.open(sys.argv[1], 'wb')\n"
                                   "w.setnchannels(2), w.setsampwidth(2), w.setframerate(" + std::to_string(rate) + ")\n"
                                   "w.writeframes(bytes(" + std::to_string(rate * 8) + "))\n"
                                   "w.writeframes(random.Random(1).randbytes(" +
                                   std::to_string(long(rate * (seconds - 2)) * 4) + "))\n"
                                   "w.close()\n";
        return runProgram({"/usr/bin/python3", "-c", script, out}, Stderr::Inherit).ok();
    });
}

// The noise below 15 kHz and at half its loudness: AAC at its highest rate keeps it
// close to the source.
std::string softNoise(const std::string &name, double seconds)
{
    const std::string noise = randomNoise(name + " brut.wav", 44100, seconds);
    if (noise.empty())
        return {};
    return fixture(name + ".wav", [&](const std::string &out) {
        return ffmpeg("-i " + shellQuoted(noise) + " -af lowpass=f=15000,lowpass=f=15000,volume=0.5 -c:a pcm_s16le " +
                      shellQuoted(out));
    });
}

// ffmpeg's FLAC in AVI in frames of 16 samples, one a chunk as it writes them: 1.3 s of
// the tones, then silence whose frames are stored 110000 to a chunk in four chunks
// (ffmpeg's decoder gives a chunk's first frame).
std::string packedFlac()
{
    const int packed = 110000, chunks = 4;
    const double tones = 1.3, silence = double(packed) * chunks * 16 / 44100;
    const std::string written = fixture("flac menue.avi", [&](const std::string &out) {
        return ffmpeg(videoSource("32x24", "1", tones + silence) + " " + quietThenTones(44100, tones, 0.3) +
                      " -f lavfi -i anullsrc=r=44100:cl=stereo:d=" + std::to_string(silence) +
                      " -filter_complex \"[1][2]concat=n=2:v=0:a=1[a]\" -map 0:v -map \"[a]\" -c:v mpeg4 -c:a flac "
                      "-frame_size 16 -ac 2 -f avi " + shellQuoted(out));
    });
    if (written.empty())
        return {};
    return fixture("flac tassée.avi", [&](const std::string &out) {
        if (!sh("cp " + shellQuoted(written) + " " + shellQuoted(out)))
            return false;
        const long first = std::lround(tones * 44100 / 16);
        rewriteMovi(out, [&](std::vector<MoviChunk> &c) {
            std::vector<MoviChunk> kept;
            size_t into = 0;
            long sound = 0;
            for (MoviChunk &m : c) {
                if (m.id == "01wb" && sound++ > first && (sound - first) % packed != 1) {
                    append(kept[into].data, m.data);
                    continue;
                }
                if (m.id == "01wb")
                    into = kept.size();
                kept.push_back(std::move(m));
            }
            c = std::move(kept);
        });
        return !testing::Test::HasFatalFailure();
    });
}

// The packed FLAC counted in bytes (dwSampleSize 1 at its byte rate), as avimux and
// mencoder count sound: its chunks are read by bytes, another path to the decoder.
std::string packedFlacInBytes()
{
    const std::string packed = packedFlac();
    if (packed.empty())
        return {};
    return fixture("flac tassée en octets.avi", [&](const std::string &out) {
        return withSoundHeader(packed, out, [](Bytes &b, size_t strh, size_t strf) {
            put32le(b, strh + 8 + 20, 1);                       // dwScale
            put32le(b, strh + 8 + 24, le32At(b, strf + 8 + 8)); // dwRate: the byte rate
            put32le(b, strh + 8 + 44, 1);                       // dwSampleSize
            put16le(b, strf + 8 + 12, 1);                       // nBlockAlign
        });
    });
}

std::string compressedWave(const std::string &name, const std::string &source, const std::string &codec)
{
    if (source.empty())
        return {};
    return fixture(name, [&](const std::string &out) {
        return ffmpeg("-i " + shellQuoted(source) + " " + codec + " -f wav " + shellQuoted(out));
    });
}

// 16-bit stereo samples of a file's first sound stream as ffmpeg decodes it, at 44100 Hz.
std::vector<int16_t> decoded(const std::string &file)
{
    const std::string raw = run("ffmpeg -nostdin -v error -i " + shellQuoted(file) +
                                " -map 0:a:0 -ar 44100 -ac 2 -f s16le -acodec pcm_s16le - 2>/dev/null");
    std::vector<int16_t> s(raw.size() / 2);
    std::memcpy(s.data(), raw.data(), s.size() * 2);
    return s;
}

const long kWindow = 44100 / 20; // frames

// Seconds of the first stereo frame louder than a quiet hiss; -1 for none.
double onset(const std::vector<int16_t> &s)
{
    for (size_t i = 0; i < s.size(); ++i)
        if (std::abs(int(s[i])) > 2000)
            return double(i / 2) / 44100.0;
    return -1.0;
}

// Sample n of interleaved stereo s, 0 outside it.
int16_t at(const std::vector<int16_t> &s, long n) { return n >= 0 && n < long(s.size()) ? s[size_t(n)] : 0; }

// Correlation of want's frames [from, to) with got's frames lag later.
double correlation(const std::vector<int16_t> &got, const std::vector<int16_t> &want, long from, long to, long lag)
{
    double ab = 0, aa = 0, bb = 0;
    for (long i = 2 * from; i < 2 * to; ++i) {
        const double a = at(got, i + 2 * lag), b = at(want, i);
        ab += a * b, aa += a * a, bb += b * b;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

double rms(const std::vector<int16_t> &s, long from, long to, long lag)
{
    double sum = 0;
    for (long i = 2 * from; i < 2 * to; ++i)
        sum += double(at(s, i + 2 * lag)) * at(s, i + 2 * lag);
    return std::sqrt(sum / double(2 * (to - from)));
}

struct Comparison {
    long lag = 0; // frames ours is behind the reference
    int windows = 0, wrong = 0;
    std::string firstWrong; // the first wrong windows, one line each
};

// Our sound against the reference, after one lag for the whole (up to maxLag frames,
// found where the reference's sound starts): in every 50 ms window of the reference
// the same loudness within a tenth, and where there is sound the same waveform within
// a few samples of drift (the chain resamples chunk by chunk).
Comparison compareWindows(const std::vector<int16_t> &got, const std::vector<int16_t> &want, long maxLag)
{
    Comparison c;
    const long frames = long(want.size() / 2);
    const long start = std::max(0L, long(onset(want) * 44100) + 4410);
    double best = -2;
    for (long lag = -maxLag; lag <= maxLag; ++lag) {
        const double r = correlation(got, want, start, std::min(frames, start + 22050), lag);
        if (r > best)
            best = r, c.lag = lag;
    }
    for (long from = 0; from + kWindow <= frames; from += kWindow) {
        ++c.windows;
        const long to = from + kWindow;
        const double ours = rms(got, from, to, c.lag), theirs = rms(want, from, to, 0);
        double shape = 1.0;
        if (theirs > 300) {
            shape = correlation(got, want, from, to, c.lag);
            for (long d = -8; d <= 8 && shape < 0.95; ++d)
                shape = std::max(shape, correlation(got, want, from, to, c.lag + d));
        }
        if (std::abs(ours - theirs) <= 0.1 * std::max(ours, theirs) + 40 && shape >= 0.95)
            continue;
        if (++c.wrong <= 3) {
            char line[160];
            std::snprintf(line, sizeof line, "\n  at %.2f s: loudness %.0f against %.0f, correlation %.3f",
                          from / 44100.0, ours, theirs, shape);
            c.firstWrong += line;
        }
    }
    return c;
}

struct WholeCase {
    const char *name;
    int kind;                           // CVT_INPUT_AVI or CVT_INPUT_WAV
    std::function<std::string()> input; // makes the input once; empty when it cannot
    std::function<std::string()> source = nullptr; // the reference where ffmpeg cannot read the input
    long long minBytes = 0;             // the input is past this size
    long maxLag = 220;                  // frames
    double timeFactor = 0;              // the conversion within this multiple of ffmpeg's time, plus 2 s
};

void PrintTo(const WholeCase &c, std::ostream *os) { *os << c.name; }

const long long kSixteenMb = 16LL << 20;

const WholeCase kCases[] = {
    // mencoder states each chunk as one sample at the byte rate: a chunk of 1536
    // samples is 1/24000 s. Some 1.4 s of each was kept.
    {"mencoder_ac3_from_mkv", CVT_INPUT_AVI, [] { return mencoderFromMkv("mencoder ac3 mkv", "-c:a ac3 -b:a 192k"); }},
    {"mencoder_dts_from_mkv", CVT_INPUT_AVI,
     [] { return mencoderFromMkv("mencoder dts mkv", "-c:a dca -strict -2"); }},
    {"mencoder_ac3_from_raw_ac3", CVT_INPUT_AVI, mencoderAc3FromRaw},
    {"mencoder_vorbis_from_ogg", CVT_INPUT_AVI, mencoderVorbisFromOgg},
    // avimux states the average byte rate of VBR MP3: the quiet stretch's small frames
    // ran past the stated time, the rest was lost and the noise came early.
    {"gstreamer_vbr_mp3_quality_0", CVT_INPUT_AVI,
     [] { return gstreamerVbrMp3("gst mp3 q0.avi", "lamemp3enc target=quality quality=0"); }},
    {"gstreamer_vbr_mp3_default", CVT_INPUT_AVI, [] { return gstreamerVbrMp3("gst mp3 défaut.avi", "lamemp3enc"); }},
    {"ffmpeg_vbr_mp3_rate_raised_4x", CVT_INPUT_AVI,
     [] { return rateRaised("mp3 vbr x4", "-c:a libmp3lame -q:a 2", 44100, 4.0); }},
    {"ffmpeg_aac_rate_raised_1_5x", CVT_INPUT_AVI, [] { return rateRaised("aac x1,5", "-c:a aac -b:a 128k", 44100, 1.5); }},
    {"ffmpeg_ac3_rate_raised_2x", CVT_INPUT_AVI, [] { return rateRaised("ac3 x2", "-c:a ac3 -b:a 192k", 48000, 2.0); }},
    {"ffmpeg_flac_rate_raised_3x", CVT_INPUT_AVI, [] { return rateRaised("flac x3", "-c:a flac", 44100, 3.0); }},
    // Compressed sound in WAV was cut at the second 16 MB: FLAC at a third of its time.
    {"ffmpeg_flac_in_wav_past_32_mb", CVT_INPUT_WAV,
     [] { return compressedWave("flac bruit.wav", randomNoise("bruit.wav", 44100, 195), "-c:a flac"); }, nullptr,
     2 * kSixteenMb},
    // AAC at its highest rate; ffmpeg cannot read its own AAC in WAV back: the source is
    // the reference, later by the encoder's delay.
    {"ffmpeg_aac_in_wav_past_16_mb", CVT_INPUT_WAV,
     [] { return compressedWave("aac bruit.wav", softNoise("bruit doux", 305), "-c:a aac -aac_coder fast -b:a 1000k"); },
     [] { return softNoise("bruit doux", 305); }, kSixteenMb, 3000},
};

// Every frame of a chunk of many was decoded and thrown away: seconds per chunk.
const WholeCase kPackedCases[] = {
    {"counted_in_chunks", CVT_INPUT_AVI, packedFlac, nullptr, 0, 220, 20},
    {"counted_in_bytes", CVT_INPUT_AVI, packedFlacInBytes, nullptr, 0, 220, 20},
};

// Converts the case's input and compares our sound with the reference in every
// window, and the conversion's time with ffmpeg's decode where the case bounds it.
void expectWhole(const WholeCase &c)
{
    const std::string in = c.input();
    ASSERT_FALSE(in.empty()) << "the writers could not make the input";
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    ASSERT_GT(fileSize(in), c.minBytes);
    const std::string reference = c.source ? c.source() : in;

    const auto clock = std::chrono::steady_clock::now;
    const auto begin = clock();
    const std::vector<int16_t> want = decoded(reference);
    const double ffmpegSeconds = std::chrono::duration<double>(clock() - begin).count();
    ASSERT_GT(want.size(), 44100u) << "the reference decodes to " << want.size() / 2 / 44100.0 << " s";

    const std::string out = fixtureDir().file(std::string("sortie ") + c.name + (c.kind == CVT_INPUT_AVI ? ".avi" : ".wav"));
    // In a child, so that an unbounded conversion ends at its bound.
    const double bound = c.timeFactor > 0 ? c.timeFactor * ffmpegSeconds + 2.0 : 0.0;
    const std::string answer = answerOfChild([&] {
        if (bound > 0)
            alarm(unsigned(std::ceil(bound)) + 1);
        const auto start = clock();
        CVT_Request request;
        fillRequest(&request, c.kind, out, 50);
        const bool ok = convertVideo(in, out, &request);
        return std::to_string(std::chrono::duration<double>(clock() - start).count()) + " " + (ok ? "1" : "0") +
               request.errorText;
    });
    ASSERT_FALSE(answer.empty()) << "no conversion within " << bound << " s (ffmpeg took " << ffmpegSeconds << " s)";
    std::istringstream fields(answer);
    double seconds = 0;
    std::string result;
    fields >> seconds;
    fields.get();
    std::getline(fields, result);
    ASSERT_EQ(result.substr(0, 1), "1") << "conversion failed: " << result.substr(1);
    if (bound > 0)
        EXPECT_LE(seconds, bound) << "ffmpeg took " << ffmpegSeconds << " s";

    const std::vector<Stream> sound = streamsOf(probeStreams(out), "audio");
    ASSERT_EQ(sound.size(), 1u);
    expectEngineSound(sound[0]);
    const std::vector<int16_t> got = decoded(out);
    const double ours = got.size() / 2 / 44100.0, theirs = want.size() / 2 / 44100.0;
    EXPECT_NEAR(ours, theirs, c.source ? 0.1 : 0.05) << "seconds of sound, ours against the reference's";
    const Comparison m = compareWindows(got, want, c.maxLag);
    EXPECT_EQ(m.wrong, 0) << m.wrong << " of " << m.windows << " windows unlike the reference's (ours " << ours
                          << " s, the reference " << theirs << " s, ours later by " << m.lag << " frames):"
                          << m.firstWrong;
    EXPECT_NEAR(onset(got), onset(want), 0.05) << "the first loud sound";
}

std::string rowName(const testing::TestParamInfo<WholeCase> &i) { return i.param.name; }

class SoundWhole : public testing::TestWithParam<WholeCase> {};

TEST_P(SoundWhole, StatedTimeOrSizeCutItShort) { expectWhole(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Writers, SoundWhole, testing::ValuesIn(kCases), rowName);

class PackedFlac : public testing::TestWithParam<WholeCase> {};

TEST_P(PackedFlac, EveryFrameOfAChunkWasDecoded) { expectWhole(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Frames16Samples, PackedFlac, testing::ValuesIn(kPackedCases), rowName);

} // namespace
