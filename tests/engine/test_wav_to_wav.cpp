// The WAV converter on inputs built byte by byte: exact output bytes, sizes, the
// refused inputs with their texts, hostile sizes and the codec manager's state.
#include "audio_fixtures.h"

#include "engine/acm_audio.h"

using namespace kvaudio;

namespace {

const int WAV = CVT_INPUT_WAV;

Bytes header(uint32_t dataSize)
{
    Bytes b;
    tag(b, "RIFF");
    le(b, dataSize + 36, 4);
    tag(b, "WAVE");
    tag(b, "fmt ");
    le(b, 16, 4);
    Bytes f = fmtRecord(1, 2, 44100, 16);
    b.insert(b.end(), f.begin(), f.end());
    tag(b, "data");
    le(b, dataSize, 4);
    return b;
}

Bytes concat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A 40-byte extensible format record whose SubFormat names formatTag.
Bytes extensibleFmt(unsigned channels, uint32_t rate, unsigned bits, unsigned formatTag)
{
    Bytes b = fmtRecord(0xFFFE, channels, rate, bits, 22);
    le(b, bits, 2);
    le(b, 0, 4);
    le(b, formatTag, 2);
    const unsigned char base[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    b.insert(b.end(), base, base + 14);
    return b;
}

TEST(WavToWav, StereoAt44100IsCopiedAndOnlyFmtAndDataAreKept)
{
    // "data" ahead of "fmt " and foreign chunks around them: the data is found again
    // from the form type and the other chunks are dropped.
    ScratchDir dir;
    const Bytes samples = ramp(4000);
    writeFile(dir.file("in.wav"), riffForm("WAVE", {riffChunk("LIST", ramp(11)), riffChunk("data", samples),
                                             riffChunk("fmt ", fmtRecord(1, 2, 44100, 16)), riffChunk("junk", ramp(6))}));
    const Outcome o = convertAudio(dir.file("in.wav"), dir.file("out.wav"), WAV);
    ASSERT_TRUE(o.converted) << o.errorText;
    EXPECT_EQ(readFile(dir.file("out.wav")), concat(header(4000), samples));
}

TEST(WavToWav, DataSizeOfZeroIsAPlaceholderOnlyWhereNoChunksFollow)
{
    // A "data" size of 0 is a writer's placeholder when what follows is no walk of whole
    // chunks to the end; it then reaches the end, in whole sample frames.
    const Bytes samples = ramp(4002);
    Bytes printable(4001, 'a');
    const struct {
        const char *name;
        Bytes behind;
        Bytes sound;
    } cases[] = {
        {"sound to the end, an odd byte over", samples, Bytes(samples.begin(), samples.begin() + 4000)},
        {"sound that starts like a chunk header", printable, Bytes(printable.begin(), printable.begin() + 4000)},
        {"nothing behind it", {}, {}},
        {"whole chunks behind it", concat(riffChunk("LIST", ramp(11)), riffChunk("junk", ramp(6))), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        writeFile(dir.file("in é.wav"), concat(header(0), c.behind));
        const Outcome o = convertAudio(dir.file("in é.wav"), dir.file("out é.wav"), WAV);
        ASSERT_TRUE(o.converted) << o.errorText;
        EXPECT_EQ(readFile(dir.file("out é.wav")), concat(header(static_cast<uint32_t>(c.sound.size())), c.sound));
    }
}

TEST(WavToWav, ExtensiblePcmIsTakenAsPcm)
{
    ScratchDir dir;
    const Bytes samples = ramp(400);
    writeFile(dir.file("in.wav"),
               riffForm("WAVE", {riffChunk("fmt ", extensibleFmt(2, 44100, 16, 1)), riffChunk("data", samples)}));
    const Outcome o = convertAudio(dir.file("in.wav"), dir.file("out.wav"), WAV);
    ASSERT_TRUE(o.converted) << o.errorText;
    EXPECT_EQ(readFile(dir.file("out.wav")), concat(header(400), samples));
}

struct SizeCase {
    const char *name;
    unsigned channels;
    uint32_t rate;
    unsigned bits;
    size_t inBytes;
    bool padByte; // the file holds the pad byte of an odd "data" chunk
    size_t outBytes;
};

TEST(WavToWav, DataSizes)
{
    const SizeCase cases[] = {
        {"u8 mono 22050 grows eightfold", 1, 22050, 8, 1000, true, 8000},
        {"empty data", 2, 44100, 16, 0, true, 0},
        {"empty data through the chain", 1, 22050, 8, 0, true, 0},
        // Neither the pad byte nor a partial sample frame is sound.
        {"odd data at the file's end ends on its last whole frame", 2, 44100, 16, 5, false, 4},
        {"odd data with its pad byte ends on its last whole frame", 2, 44100, 16, 5, true, 4},
        {"odd u8 mono data leaves its pad byte out", 1, 22050, 8, 7, true, 56},
        // Rates within the same hundred need no filter: passed through unchanged.
        {"stereo 44150 Hz passes through", 2, 44150, 16, 4000, true, 4000},
        {"four channels are halved", 4, 44100, 16, 4000, true, 2000},
    };
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const Bytes samples = ramp(c.inBytes);
        writeFile(dir.file("in.wav"), riffForm("WAVE", {riffChunk("fmt ", fmtRecord(1, c.channels, c.rate, c.bits)),
                                                 riffChunk("data", samples, c.padByte)}));
        const Outcome o = convertAudio(dir.file("in.wav"), dir.file("out.wav"), WAV);
        ASSERT_TRUE(o.converted) << o.errorText;
        const Bytes out = readFile(dir.file("out.wav"));
        ASSERT_EQ(out.size(), 44 + c.outBytes);
        EXPECT_EQ(le32At(out, 4), 36 + c.outBytes);
        EXPECT_EQ(le32At(out, 40), c.outBytes);
        if (c.channels == 2 && c.bits == 16) {
            Bytes expected = samples;
            expected.resize(c.outBytes, 0);
            EXPECT_EQ(Bytes(out.begin() + 44, out.end()), expected);
        }
    }
}

// A declared size is a claim: the sound is what the file holds of it, never more.
TEST(WavToWav, SizesPastTheFileGiveTheSoundThatIsThere)
{
    const Bytes pcm = ramp(64);
    Bytes longData = pcmWave(2, 44100, 16, pcm);
    longData[43] = 0x7F; // "data" claims 2 GiB more than the file holds
    Bytes longRiff = pcmWave(2, 44100, 16, pcm);
    longRiff[7] = 0x7F;
    Bytes both = longData;
    both[4] = both[5] = both[6] = both[7] = 0xFF;
    both[40] = both[41] = both[42] = both[43] = 0xFF;
    const struct {
        const char *name;
        Bytes bytes;
    } cases[] = {{"RIFF size past the file's end", longRiff},
                 {"data past the file's end", longData},
                 {"both sizes 0xFFFFFFFF", both}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        writeFile(dir.file("in é.wav"), c.bytes);
        const Outcome o = convertAudio(dir.file("in é.wav"), dir.file("out.wav"), WAV);
        ASSERT_TRUE(o.converted) << o.errorText;
        EXPECT_EQ(readFile(dir.file("out.wav")), concat(header(64), pcm));
    }
}

TEST(WavToWav, RefusedInputsFailWithTheirText)
{
    const Bytes pcm = ramp(64);
    Bytes shortFmt = riffForm("WAVE", {riffChunk("fmt ", Bytes{1, 0, 1, 0}), riffChunk("data", pcm)});
    expectRefused({
        {"not RIFF", concat(Bytes{'R', 'I', 'F', 'X', 8, 0, 0, 0}, Bytes{'W', 'A', 'V', 'E'}), "Not a WAV audio file."},
        {"RIFF of another form", riffChunk("RIFF", Bytes{'A', 'V', 'I', ' ', 0, 0, 0, 0}), "Not a WAV audio file."},
        {"no fmt", riffForm("WAVE", {riffChunk("data", pcm)}), "Problem reading file."},
        {"no data", riffForm("WAVE", {riffChunk("fmt ", fmtRecord(1, 2, 44100, 16))}), "Problem reading audio data."},
        {"24 bits mono 22050", pcmWave(1, 22050, 24, pcm), "Invalid audio bits/sample."},
        {"24 bits stereo 44100", pcmWave(2, 44100, 24, pcm), "Invalid audio bits/sample."},
        {"32 bits stereo 44100", pcmWave(2, 44100, 32, pcm), "Invalid audio bits/sample."},
        {"no channels", pcmWave(0, 44100, 16, pcm), "Unsupported number of channels."},
        {"3 channels", pcmWave(3, 44100, 16, pcm), "Unsupported number of channels."},
        {"5 channels", pcmWave(5, 22050, 8, pcm), "Unsupported number of channels."},
        {"6 channels", pcmWave(6, 48000, 16, pcm), "Unsupported number of channels."},
        {"7 channels", pcmWave(7, 44100, 16, pcm), "Unsupported number of channels."},
        {"256 channels", pcmWave(256, 44100, 16, pcm), "Unsupported number of channels."},
        {"6 channels extensible", riffForm("WAVE", {riffChunk("fmt ", extensibleFmt(6, 48000, 16, 1)), riffChunk("data", pcm)}),
         "Unsupported number of channels."},
        {"rate 0", pcmWave(2, 0, 16, pcm), "Unsupported sample rate."},
        {"a 4-byte fmt has no sample size", shortFmt, "Invalid audio bits/sample."},
        {"8 bits mono at 600 Hz needs ten filters", pcmWave(1, 600, 8, pcm), "Unsupported sample rate."},
        {"a tag no codec knows", riffForm("WAVE", {riffChunk("fmt ", fmtRecord(0x7777, 2, 44100, 4)), riffChunk("data", pcm)}),
         "Audio type is not supported."},
        // It became a WAV file of no sound, reported as converted.
        {"mp3 of no frame decodes to no sound",
         riffForm("WAVE", {riffChunk("fmt ", fmtRecord(0x55, 2, 44100, 0, 12)), riffChunk("data", Bytes(4096, 0))}),
         "Could not decompress audio."},
    }, WAV);
}

struct HugeCase {
    const char *name;
    unsigned channels;
    uint32_t rate;
    unsigned bits;
    uint32_t dataBytes; // all there, as a sparse file
};

TEST(WavToWav, DataTooLargeForOneOutputFileIsRefusedBeforeAnythingIsTaken)
{
    const HugeCase cases[] = {
        {"data past a signed 32-bit size", 2, 44100, 16, 0x90000000u},
        {"data whose eightfold growth passes it", 1, 22050, 8, 300000000u},
        {"data whose growth passes it after a rate change", 2, 32000, 16, 0x50000000u},
    };
    for (const HugeCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        Bytes head = riffForm("WAVE", {riffChunk("fmt ", fmtRecord(1, c.channels, c.rate, c.bits))});
        tag(head, "data");
        le(head, c.dataBytes, 4);
        const off_t size = static_cast<off_t>(head.size()) + c.dataBytes;
        const uint32_t riffSize = static_cast<uint32_t>(size - 8);
        for (int i = 0; i < 4; ++i)
            head[4 + i] = static_cast<unsigned char>(riffSize >> (8 * i));
        writeSparse(dir.file("in.wav"), head, size);
        const Outcome o = convertAudio(dir.file("in.wav"), dir.file("out.wav"), WAV);
        EXPECT_FALSE(o.converted);
        EXPECT_EQ(o.errorText, "Audio file is too large.");
    }
}

TEST(WavToWav, MissingInputAndUncreatableOutput)
{
    ScratchDir dir;
    Outcome o = convertAudio(dir.file("none.wav"), dir.file("out.wav"), WAV);
    EXPECT_FALSE(o.converted);
    EXPECT_EQ(o.errorText, "Could not open audiofile.");
    EXPECT_FALSE(exists(dir.file("out.wav")));

    writeFile(dir.file("in.wav"), pcmWave(1, 22050, 8, ramp(100)));
    o = convertAudio(dir.file("in.wav"), dir.file("no/out.wav"), WAV);
    EXPECT_FALSE(o.converted);
    EXPECT_EQ(o.errorText, "Problem opening output file.");
}

TEST(WavToWav, CompressedFormatBlockClaimingMoreExtraBytesThanItHolds)
{
    // The codec reads the extra bytes the block announces: they must be there.
    ScratchDir dir;
    kvtest::makeMedia(tones(22050, 1, 0.3), "-c:a adpcm_ms -f wav", dir.file("ms.wav"));
    Bytes b = readFile(dir.file("ms.wav"));
    ASSERT_EQ(le32At(b, 16), 50u) << "ffmpeg's MS ADPCM fmt chunk changed";
    b[36] = 0xFF, b[37] = 0xFF;
    writeFile(dir.file("in.wav"), b);
    const Outcome o = convertAudio(dir.file("in.wav"), dir.file("out.wav"), WAV);
    if (!o.converted)
        EXPECT_FALSE(o.errorText.empty());
}

// Codecs whose decoder holds frames back until it is flushed (AC-3's parser keeps the
// last frame, MP3 and MP2 theirs): the whole sound comes out, sample for sample as
// ffmpeg decodes it, in every 50 ms window. 3 s of AC-3 used to give 2.976 s.
// ffmpeg's 16-bit decode of a file at its own channel count, mono doubled as the
// chain doubles it.
std::vector<int16_t> ffmpegSamples(const std::string &file, int channels)
{
    std::string raw = run("ffmpeg -nostdin -v error -i " + shellQuoted(file) + " -f s16le - 2>/dev/null");
    std::vector<int16_t> want;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        const auto v = static_cast<int16_t>(static_cast<unsigned char>(raw[i]) |
                                            (static_cast<unsigned char>(raw[i + 1]) << 8));
        want.insert(want.end(), channels == 1 ? 2 : 1, v);
    }
    return want;
}

// Every 50 ms window of got alike to want's within one step, and as many frames.
void expectWindowsAlike(const std::vector<int16_t> &got, const std::vector<int16_t> &want)
{
    EXPECT_EQ(got.size() / 2, want.size() / 2) << "frames, ours against the reference";
    const size_t window = 44100 / 20 * 2;
    for (size_t at = 0; at < std::min(got.size(), want.size()); at += window) {
        int worst = 0;
        for (size_t i = at; i < std::min({at + window, got.size(), want.size()}); ++i)
            worst = std::max(worst, std::abs(got[i] - want[i]));
        if (worst > 1) {
            ADD_FAILURE() << "window at " << at / 2 / 44100.0 << " s differs by " << worst;
            break;
        }
    }
}

TEST(WavToWav, DelayedCodecsGiveTheWholeSound)
{
    struct Case {
        const char *name;
        const char *codec;
        int channels;
    } cases[] = {
        {"ac3 stereo", "-c:a ac3 -b:a 192k", 2},
        {"ac3 mono", "-c:a ac3 -b:a 96k", 1},
        {"mp3 stereo", "-c:a libmp3lame -b:a 128k", 2},
        {"mp2 stereo", "-c:a mp2 -b:a 192k", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string in = dir.file("entrée " + std::string(c.name) + ".wav");
        const std::string out = dir.file("sortie é.wav");
        kvtest::makeMedia(tones(44100, c.channels, 3.0), std::string(c.codec) + " -f wav", in);
        const Outcome o = convertAudio(in, out, WAV);
        ASSERT_TRUE(o.converted) << o.errorText;

        const std::vector<int16_t> want = ffmpegSamples(in, c.channels);
        ASSERT_GT(want.size(), 44100u * 2 * 2);
        expectWindowsAlike(outputSamples(out), want);
    }
}

// FLAC and AAC frames back to back past the 16 MB the codec manager is handed at a
// time: FLAC lost the frame cut at the piece's end and every piece after it (543 s of
// 1500 kept), AAC decoded each later piece from inside a frame (1035 s kept, 135 of
// them wrong), both reported as converted. Every 50 ms window of the whole sound is
// ffmpeg's decode; AAC, which ffmpeg cannot read from WAV, is the same packets ffmpeg
// wrote into MP4 and decodes from there, less the encoder's delay that MP4 states.
TEST(WavToWav, CompressedSoundPastOnePieceWasCutShort)
{
    ScratchDir dir;
    const std::string noise = "-f lavfi -i anoisesrc=r=44100:a=0.4:d=%g:seed=3 -ac 2 ";
    auto noiseFor = [&](double seconds) {
        char buf[200];
        std::snprintf(buf, sizeof buf, noise.c_str(), seconds);
        return std::string(buf);
    };
    struct Case {
        const char *name;
        double seconds;
        const char *codec;
        bool viaMp4;
    } cases[] = {{"flac", 160, "-c:a flac", false}, {"aac", 660, "-c:a aac -b:a 512k", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.file("entrée " + std::string(c.name) + ".wav"), out = dir.file("sortie é.wav");
        std::string reference = in;
        if (c.viaMp4) {
            reference = dir.file("référence.m4a");
            kvtest::makeMedia(noiseFor(c.seconds), std::string(c.codec) + " -f mp4", reference);
            kvtest::makeMedia("-i " + shellQuoted(reference), "-c:a copy -f wav", in);
        } else {
            kvtest::makeMedia(noiseFor(c.seconds), std::string(c.codec) + " -f wav", in);
        }
        ASSERT_GT(fileSize(in), 17LL << 20) << "the data crosses one piece";
        const Outcome o = convertAudio(in, out, WAV);
        ASSERT_TRUE(o.converted) << o.errorText;
        std::vector<int16_t> got = outputSamples(out);
        if (c.viaMp4 && got.size() >= 2 * 1024)
            got.erase(got.begin(), got.begin() + 2 * 1024); // the start MP4 skips
        expectWindowsAlike(got, ffmpegSamples(reference, 2));
    }
}

TEST(WavToWav, UnusableCodecManagerRefusesEvenPcm)
{
    ScratchDir dir;
    writeFile(dir.file("in.wav"), pcmWave(2, 44100, 16, ramp(100)));
    CVT_acmUnusable = 1;
    const Outcome o = convertAudio(dir.file("in.wav"), dir.file("out.wav"), WAV);
    CVT_acmUnusable = 0;
    EXPECT_FALSE(o.converted);
    EXPECT_EQ(o.errorText, "Audio Compression Manager error.");
    EXPECT_FALSE(exists(dir.file("out.wav")));
}

TEST(WavToWav, SecondConversionAfterTheCleanupResetTheCodecManager)
{
    // The cleanup clears the codec manager's marks; the next compressed input still
    // finds its driver.
    ScratchDir dir;
    kvtest::makeMedia(tones(22050, 1, 0.3), "-c:a adpcm_ima_wav -f wav", dir.file("a.wav"));
    kvtest::makeMedia(tones(22050, 2, 0.3), "-c:a pcm_mulaw -f wav", dir.file("b.wav"));
    for (const char *name : {"a.wav", "b.wav", "a.wav"}) {
        SCOPED_TRACE(name);
        const Outcome o = convertAudio(dir.file(name), dir.file("out.wav"), WAV);
        EXPECT_TRUE(o.converted) << o.errorText;
        EXPECT_EQ(CVT_acmInitialised, 0);
    }
}

} // namespace
