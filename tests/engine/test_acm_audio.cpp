// Engine side of the audio decompression: codec manager checks, driver search and
// whole-file decoding compared with ffmpeg's decode of the same file.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/acm_probe_double.h"
#include "engine/acm_audio.h"
#include "../platform/acm_fixtures.h"

using namespace kvtest;

namespace {

struct Decoded {
    int rc = -1;
    int destLength = 0;
    int used = 0;
    std::vector<int16_t> samples;
};

// Decodes data through CVT_acmDecompress the way the WAV converter does.
Decoded decompress(const WavInput &in, size_t length)
{
    Decoded d;
    void *out = nullptr;
    d.rc = CVT_acmDecompress(in.wfx(), const_cast<uint8_t *>(in.data.data()), int(length), &out, &d.destLength,
                             &d.used, 16);
    if (d.rc == 0)
        d.samples = asSamples(static_cast<uint8_t *>(out), size_t(d.destLength));
    free(out);
    return d;
}

double correlation(const std::vector<int16_t> &a, const std::vector<int16_t> &b)
{
    size_t n = std::min(a.size(), b.size());
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

class AcmAudio : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CVT_acmInit(), 0); }
    void TearDown() override
    {
        CVT_acmReset();
        CVT_acmClose();
    }
    ScratchDir dir;
};

} // namespace

// The version check runs in a child process each time: the unusable mark is final
// for the life of the program.
TEST(AcmInit, VersionAndLibraryProbe)
{
    struct Case {
        int present;
        DWORD version;
        int result;
        int unusable;
    } cases[] = {
        {1, 0x03320000, 0, 0},  // 3.50 build 0 passes
        {1, 0x0332FFFF, 0, 0},
        {1, 0x0331FFFF, -1, 1}, // 3.49, any build, fails
        {1, 0x02000000, -1, 1},
        {1, 0x80000000, -1, 1}, // compared as a signed value
        {0, 0x04000000, -1, 1}, // library missing
    };
    for (const Case &c : cases) {
        EXPECT_EXIT(
            {
                kvAcmTestOverride(c.present, c.version);
                int rc = CVT_acmInit();
                bool ok = rc == c.result && CVT_acmUnusable == c.unusable && CVT_acmInitialised == (rc == 0);
                // Once initialised, a second call returns at once.
                if (ok && rc == 0) {
                    kvAcmTestOverride(0, 0);
                    ok = CVT_acmInit() == 0;
                }
                std::exit(ok ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << "version " << std::hex << c.version << " present " << c.present;
    }
}

TEST(AcmInit, RealLayerIsUsable)
{
    EXPECT_EQ(CVT_acmInit(), 0);
    EXPECT_EQ(CVT_acmUnusable, 0);
    EXPECT_GE(acmGetVersion(), 0x03320000u);
}

TEST_F(AcmAudio, FindsDriversForTheWavCodecs)
{
    for (WORD tag : {0x0002, 0x0006, 0x0007, 0x0011, 0x0040, 0x0045, 0x0055}) {
        CVT_acmFormatTag = tag;
        EXPECT_EQ(CVT_acmFindDriver(), 0) << "tag " << tag;
        EXPECT_NE(CVT_acmDriver, nullptr);
    }
}

TEST_F(AcmAudio, SearchWithoutCapableDriverFailsAfterAnEarlierSuccess)
{
    CVT_acmFormatTag = 0x0002;
    ASSERT_EQ(CVT_acmFindDriver(), 0);
    // An unknown tag, and plain PCM (served by a converter, not a codec).
    for (WORD tag : {0x7777, 0x0001}) {
        CVT_acmFormatTag = tag;
        EXPECT_EQ(CVT_acmFindDriver(), -1) << "tag " << tag;
        EXPECT_EQ(CVT_acmDriverId, nullptr);
    }
}

namespace {
std::vector<HACMDRIVERID> g_listing;
BOOL collect(HACMDRIVERID id, DWORD_PTR, DWORD) { return g_listing.push_back(id), TRUE; }

std::vector<HACMDRIVERID> driversFor(WORD tag)
{
    g_listing.clear();
    acmDriverEnum(collect, 0, ACM_DRIVERENUMF_DISABLED);
    std::vector<HACMDRIVERID> out;
    for (HACMDRIVERID id : g_listing) {
        ACMDRIVERDETAILSA dd{};
        dd.cbStruct = sizeof dd;
        ACMFORMATTAGDETAILSA ft{};
        ft.cbStruct = sizeof ft;
        ft.dwFormatTag = tag;
        HACMDRIVER had = nullptr;
        if (acmDriverOpen(&had, id, 0) == 0) {
            if (acmFormatTagDetailsA(had, &ft, ACM_FORMATTAGDETAILSF_FORMATTAG) == 0)
                out.push_back(id);
            acmDriverClose(had, 0);
        }
    }
    return out;
}
} // namespace

TEST_F(AcmAudio, DisabledDriverIsPassedOverForALaterEnabledOne)
{
    // MP3 has more than one decoder in libavcodec, so more than one driver.
    std::vector<HACMDRIVERID> mp3 = driversFor(0x0055);
    ASSERT_GE(mp3.size(), 2u);
    CVT_acmFormatTag = 0x0055;
    ASSERT_EQ(CVT_acmFindDriver(), 0);
    EXPECT_EQ(CVT_acmDriverId, mp3[0]);

    ASSERT_EQ(acmDriverPriority(mp3[0], 0, ACM_DRIVERPRIORITYF_DISABLE), 0u);
    EXPECT_EQ(CVT_acmFindDriver(), 0);
    EXPECT_EQ(CVT_acmDriverId, mp3[1]);

    for (HACMDRIVERID id : mp3)
        acmDriverPriority(id, 0, ACM_DRIVERPRIORITYF_DISABLE);
    EXPECT_EQ(CVT_acmFindDriver(), -1);
    for (HACMDRIVERID id : mp3)
        acmDriverPriority(id, 0, ACM_DRIVERPRIORITYF_ENABLE);
}

TEST_F(AcmAudio, ResetClearsTheSearchStateOnlyWhileInitialised)
{
    CVT_acmFormatTag = 0x0011;
    ASSERT_EQ(CVT_acmFindDriver(), 0);
    CVT_acmReset();
    EXPECT_EQ(CVT_acmInitialised, 0);
    EXPECT_EQ(CVT_acmFormatTag, 0);
    EXPECT_EQ(CVT_acmDriverId, nullptr);
    EXPECT_EQ(CVT_acmDriver, nullptr);
    CVT_acmFormatTag = 0x0011;
    CVT_acmReset(); // mark clear: nothing happens
    EXPECT_EQ(CVT_acmFormatTag, 0x0011);
}

// Each compressed format, mono and stereo, decoded whole and compared with ffmpeg.
TEST_F(AcmAudio, DecodesLikeFfmpeg)
{
    struct Case {
        const char *name;
        const char *args;
        int rate;
        bool lossyFrames; // MP3: correlation and a length within one frame
    } cases[] = {
        {"msadpcm", "-c:a adpcm_ms", 22050, false},
        {"imaadpcm", "-c:a adpcm_ima_wav", 22050, false},
        {"alaw", "-c:a pcm_alaw", 8000, false},
        {"mulaw", "-c:a pcm_mulaw", 11025, false},
        {"mp3", "-c:a libmp3lame -b:a 128k", 44100, true},
    };
    for (const Case &c : cases) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(std::string(c.name) + " channels " + std::to_string(channels));
            std::string name = std::string(c.name) + std::to_string(channels);
            std::string wav = makeTone(dir, name + ".wav", channels, c.rate, std::string(c.args) + " -ac " +
                                                                                 std::to_string(channels));
            WavInput in;
            ASSERT_TRUE(readWav(wav, in));
            std::vector<int16_t> want = ffmpegDecode(wav, dir.file(name + ".raw"));
            ASSERT_FALSE(want.empty());

            CVT_acmFormatTag = in.wfx()->wFormatTag;
            ASSERT_EQ(CVT_acmFindDriver(), 0);
            Decoded got = decompress(in, in.data.size());
            ASSERT_EQ(got.rc, 0);
            if (c.lossyFrames) {
                EXPECT_NEAR(double(got.samples.size()), double(want.size()), 1152.0 * channels);
                EXPECT_GT(correlation(got.samples, want), 0.99);
                continue;
            }
            EXPECT_EQ(got.used, int(in.data.size()));
            ASSERT_EQ(got.samples.size(), want.size());
            size_t off = 0;
            for (size_t i = 0; i < want.size(); ++i)
                if (std::abs(got.samples[i] - want[i]) > 1 && off++ == 0)
                    ADD_FAILURE() << "sample " << i << ": " << got.samples[i] << " vs " << want[i];
            EXPECT_EQ(off, 0u);
        }
    }
}

// G.721/G.726 ADPCM as used by sound effects: tag 0x0045 from ffmpeg; 0x0040 is
// the same bit stream under the older tag.
TEST_F(AcmAudio, DecodesG726UnderBothTags)
{
    std::string wav = makeTone(dir, "g726.wav", 1, 8000, "-c:a g726 -b:a 32k");
    WavInput in;
    ASSERT_TRUE(readWav(wav, in));
    ASSERT_EQ(in.wfx()->wFormatTag, 0x0045);
    std::vector<int16_t> want = ffmpegDecode(wav, dir.file("g726.raw"));
    for (WORD tag : {0x0045, 0x0040}) {
        SCOPED_TRACE(tag);
        reinterpret_cast<WAVEFORMATEX *>(in.format.data())->wFormatTag = tag;
        CVT_acmFormatTag = tag;
        ASSERT_EQ(CVT_acmFindDriver(), 0);
        Decoded got = decompress(in, in.data.size());
        ASSERT_EQ(got.rc, 0);
        ASSERT_EQ(got.samples.size(), want.size());
        EXPECT_TRUE(got.samples == want);
    }
}

TEST_F(AcmAudio, PartialBlockAtTheEndIsLeftOver)
{
    std::string wav = makeTone(dir, "ms.wav", 1, 22050, "-c:a adpcm_ms");
    WavInput in;
    ASSERT_TRUE(readWav(wav, in));
    CVT_acmFormatTag = 0x0002;
    ASSERT_EQ(CVT_acmFindDriver(), 0);
    const int block = in.wfx()->nBlockAlign;
    ASSERT_GT(int(in.data.size()), 3 * block);
    Decoded whole = decompress(in, size_t(2 * block));
    Decoded partial = decompress(in, size_t(2 * block + block / 2));
    ASSERT_EQ(partial.rc, 0);
    EXPECT_EQ(partial.used, 2 * block);
    EXPECT_TRUE(partial.samples == whole.samples);
    // Less than one block: nothing used, nothing produced, still a success.
    Decoded tiny = decompress(in, size_t(block - 1));
    EXPECT_EQ(tiny.rc, 0);
    EXPECT_EQ(tiny.used, 0);
    EXPECT_EQ(tiny.destLength, 0);
}

TEST_F(AcmAudio, FailureLeavesNothingThatPassesForPcm)
{
    std::string wav = makeTone(dir, "ima.wav", 1, 22050, "-c:a adpcm_ima_wav");
    WavInput in;
    ASSERT_TRUE(readWav(wav, in));
    CVT_acmFormatTag = 0x0011;
    ASSERT_EQ(CVT_acmFindDriver(), 0);
    struct Case {
        const char *what;
        void (*spoil)(WAVEFORMATEX &);
    } cases[] = {
        {"no channels", [](WAVEFORMATEX &f) { f.nChannels = 0; }},
        {"rate 0", [](WAVEFORMATEX &f) { f.nSamplesPerSec = 0; }},
        {"no block size", [](WAVEFORMATEX &f) { f.nBlockAlign = 0; }},
        {"tag of no driver", [](WAVEFORMATEX &f) { f.wFormatTag = 0x7777; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WavInput bad = in;
        c.spoil(*reinterpret_cast<WAVEFORMATEX *>(bad.format.data()));
        void *out = nullptr;
        int destLength = 12345, used = 99;
        EXPECT_EQ(CVT_acmDecompress(bad.wfx(), bad.data.data(), int(bad.data.size()), &out, &destLength, &used, 16),
                  -1);
        EXPECT_EQ(destLength, 0);
        EXPECT_EQ(used, 0);
        free(out);
        // The same for a piece of one sound; the stream is not left half open.
        out = nullptr;
        destLength = 12345;
        used = 99;
        EXPECT_EQ(CVT_acmDecompressChunk(bad.wfx(), bad.data.data(), int(bad.data.size()), &out, &destLength, &used,
                                         16, false),
                  -1);
        EXPECT_EQ(destLength, 0);
        EXPECT_EQ(used, 0);
        free(out);
    }
    // After the failures a sound starts afresh.
    {
        void *out = nullptr;
        int destLength = 0, used = 0;
        EXPECT_EQ(CVT_acmDecompressChunk(in.wfx(), in.data.data(), int(in.data.size()), &out, &destLength, &used, 16,
                                         true),
                  0);
        EXPECT_GT(destLength, 0);
        free(out);
    }
    // Bad arguments are refused before anything is touched.
    void *out = nullptr;
    int destLength = 0, used = 0;
    EXPECT_EQ(CVT_acmDecompress(in.wfx(), in.data.data(), -5, &out, &destLength, &used, 16), -1);
    EXPECT_EQ(out, nullptr);
}

TEST_F(AcmAudio, SmallCallerBufferIsGrownNotOverrun)
{
    std::string wav = makeTone(dir, "alaw.wav", 2, 8000, "-c:a pcm_alaw");
    WavInput in;
    ASSERT_TRUE(readWav(wav, in));
    CVT_acmFormatTag = 0x0006;
    ASSERT_EQ(CVT_acmFindDriver(), 0);
    void *out = malloc(16);
    int destLength = 16, used = 0;
    ASSERT_EQ(CVT_acmDecompress(in.wfx(), in.data.data(), int(in.data.size()), &out, &destLength, &used, 16), 0);
    EXPECT_EQ(destLength, int(in.data.size()) * 2);
    EXPECT_EQ(used, int(in.data.size()));
    free(out);
}

TEST_F(AcmAudio, EightBitDestination)
{
    std::string wav = makeTone(dir, "mulaw.wav", 1, 8000, "-c:a pcm_mulaw");
    WavInput in;
    ASSERT_TRUE(readWav(wav, in));
    std::vector<int16_t> want = ffmpegDecode(wav, dir.file("mulaw.raw"));
    CVT_acmFormatTag = 0x0007;
    ASSERT_EQ(CVT_acmFindDriver(), 0);
    void *out = nullptr;
    int destLength = 0, used = 0;
    ASSERT_EQ(CVT_acmDecompress(in.wfx(), in.data.data(), int(in.data.size()), &out, &destLength, &used, 8), 0);
    ASSERT_EQ(size_t(destLength), want.size());
    const uint8_t *u8 = static_cast<uint8_t *>(out);
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_NEAR(int(u8[i]) - 128, want[i] >> 8, 1) << "sample " << i;
    free(out);
}

namespace {

// The whole data fed through CVT_acmDecompressChunk in pieces of `piece` bytes, then
// the end; the PCM of every call in order.
Decoded decompressInPieces(const WavInput &in, size_t piece)
{
    Decoded d;
    std::vector<uint8_t> pcm;
    for (size_t pos = 0;;) {
        const size_t n = std::min(piece, in.data.size() - pos);
        const bool last = pos == in.data.size();
        void *out = nullptr;
        int destLength = 0, used = 0;
        d.rc = CVT_acmDecompressChunk(in.wfx(), in.data.data() + pos, int(n), &out, &destLength, &used, 16, last);
        if (d.rc == 0)
            pcm.insert(pcm.end(), static_cast<uint8_t *>(out), static_cast<uint8_t *>(out) + destLength);
        free(out);
        if (d.rc != 0 || last)
            break;
        pos += n;
    }
    d.samples = asSamples(pcm.data(), pcm.size());
    d.destLength = int(pcm.size());
    return d;
}

} // namespace

// One sound in pieces that cut blocks and frames anywhere is one stream: the same PCM
// as ffmpeg's decode of the whole file, the tail the decoder holds back included.
// A fresh stream per piece lost or garbled the start of every piece.
TEST_F(AcmAudio, PiecesOfOneSoundDecodeAsOneStream)
{
    struct Case {
        const char *name;
        const char *args;
        int rate;
        int channels;
        bool exact; // else: the length of ffmpeg's decode and its sound
    } cases[] = {
        {"mp3", "-c:a libmp3lame -b:a 128k", 44100, 2, false},
        {"mp3 mono 22050", "-c:a libmp3lame -b:a 32k", 22050, 1, false},
        {"ac3", "-c:a ac3 -b:a 192k", 48000, 2, false},
        // 2048 samples from every 743-byte block: far more PCM than the destination
        // the codec manager first sized; the source left over was once dropped.
        {"wmav2", "-c:a wmav2 -b:a 128k", 44100, 2, false},
        {"msadpcm", "-c:a adpcm_ms", 22050, 2, true},
        {"imaadpcm", "-c:a adpcm_ima_wav", 22050, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string wav = makeTone(dir, "one.wav", c.channels, c.rate,
                                   std::string(c.args) + " -ac " + std::to_string(c.channels));
        WavInput in;
        ASSERT_TRUE(readWav(wav, in));
        std::vector<int16_t> want = ffmpegDecode(wav, dir.file("one.raw"));
        ASSERT_FALSE(want.empty());
        CVT_acmFormatTag = in.wfx()->wFormatTag;
        ASSERT_EQ(CVT_acmFindDriver(), 0);

        Decoded whole = decompressInPieces(in, in.data.size());
        ASSERT_EQ(whole.rc, 0);
        if (c.exact) {
            EXPECT_TRUE(whole.samples == want);
        } else {
            EXPECT_EQ(whole.samples.size(), want.size());
            EXPECT_GT(correlation(whole.samples, want), 0.999);
        }
        for (size_t piece : {size_t(417), size_t(1000), size_t(5003)}) {
            Decoded cut = decompressInPieces(in, piece);
            ASSERT_EQ(cut.rc, 0) << "piece " << piece;
            EXPECT_TRUE(cut.samples == whole.samples) << "piece " << piece;
        }
    }
}

// Bytes before a frame are kept for the next piece while no frame is found in them, up
// to 64 KiB (more is no frame's start, and its oldest bytes go): a run of zeros past
// that before MP3 or AC-3 frames, in pieces small and large, still gives every frame,
// as long as ffmpeg's decode of the frames alone and as loud.
TEST_F(AcmAudio, BytesKeptPastTheLargestFrameAreNoFrame)
{
    struct Case {
        const char *name;
        const char *args;
        int rate;
    } cases[] = {{"mp3", "-c:a libmp3lame -b:a 128k", 44100}, {"ac3", "-c:a ac3 -b:a 192k", 48000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wav = makeTone(dir, "kept é.wav", 2, c.rate, std::string(c.args) + " -ac 2");
        WavInput in;
        ASSERT_TRUE(readWav(wav, in));
        const std::vector<int16_t> want = ffmpegDecode(wav, dir.file("kept.raw"));
        ASSERT_FALSE(want.empty());
        CVT_acmFormatTag = in.wfx()->wFormatTag;
        ASSERT_EQ(CVT_acmFindDriver(), 0);
        in.data.insert(in.data.begin(), (1 << 16) + 5000, 0);
        for (size_t piece : {size_t(1000), size_t(40000), in.data.size()}) {
            const Decoded got = decompressInPieces(in, piece);
            ASSERT_EQ(got.rc, 0) << "piece " << piece;
            EXPECT_EQ(got.samples.size(), want.size()) << "piece " << piece;
            EXPECT_GT(correlation(got.samples, want), 0.999) << "piece " << piece;
        }
    }
}

// The stream of an unfinished sound ends with the conversion: a reset (also with the
// initialised mark already clear) or the next search starts the next sound afresh.
// The start of a block kept from the last piece shows whether the stream went on: the
// next piece, cut in the middle of a block, then decodes to nothing.
TEST_F(AcmAudio, ChunkStreamEndsWithResetOrNewSearch)
{
    std::string wav = makeTone(dir, "ms.wav", 1, 22050, "-c:a adpcm_ms");
    WavInput in;
    ASSERT_TRUE(readWav(wav, in));
    const int block = in.wfx()->nBlockAlign;
    ASSERT_GT(int(in.data.size()), 4 * block);
    struct Case {
        const char *name;
        void (*between)();
        int blocks; // whole blocks decoded by the second piece
    } cases[] = {
        {"stream goes on", [] {}, 2},
        {"reset with the mark clear",
         [] {
             CVT_acmInitialised = 0;
             CVT_acmReset();
             CVT_acmInitialised = 1;
         },
         0},
        {"new search", [] { ASSERT_EQ(CVT_acmFindDriver(), 0); }, 0},
    };
    const int samplesPerBlock = (block - 7) * 2 + 2;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CVT_acmFormatTag = 0x0002;
        ASSERT_EQ(CVT_acmFindDriver(), 0);
        void *out = nullptr;
        int destLength = 0, used = 0;
        // Half a block: nothing to decode yet, the bytes are kept.
        ASSERT_EQ(CVT_acmDecompressChunk(in.wfx(), in.data.data(), block / 2, &out, &destLength, &used, 16, false), 0);
        EXPECT_EQ(destLength, 0);
        c.between();
        // The rest of that block and the next one.
        ASSERT_EQ(CVT_acmDecompressChunk(in.wfx(), in.data.data() + block / 2, 2 * block - block / 2, &out,
                                         &destLength, &used, 16, false),
                  0);
        EXPECT_EQ(destLength, c.blocks * samplesPerBlock * 2);
        free(out);
        CVT_acmReset();
        CVT_acmInitialised = 1;
    }
}
