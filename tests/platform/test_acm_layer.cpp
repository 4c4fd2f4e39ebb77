// The codec manager layer on its own: stream opening rules, decoder state across
// calls of one stream, output that does not fit, header and handle misuse.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "acm_fixtures.h"
#include "platform/acm.h"

using namespace kvtest;

namespace {

WAVEFORMATEX pcmFor(const WAVEFORMATEX &src, WORD bits)
{
    WAVEFORMATEX d{};
    d.wFormatTag = WAVE_FORMAT_PCM;
    d.nChannels = src.nChannels;
    d.nSamplesPerSec = src.nSamplesPerSec;
    d.wBitsPerSample = bits;
    d.nBlockAlign = WORD(src.nChannels * bits / 8);
    d.nAvgBytesPerSec = d.nBlockAlign * d.nSamplesPerSec;
    return d;
}

// A header for one conversion of `length` source bytes into `room` bytes.
ACMSTREAMHEADER headerFor(BYTE *src, size_t length, BYTE *dst, size_t room)
{
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = src;
    h.cbSrcLength = DWORD(length);
    h.pbDst = dst;
    h.cbDstLength = DWORD(room);
    return h;
}

// Converts the source in pieces of `piece` bytes through one stream (left-over bytes
// are carried into the next piece), with a destination of `room` bytes per call;
// stored: each piece is handed over as a block as stored (ACM_STREAMCONVERTF_BLOCKALIGN),
// else as frames back to back, as the WAV converter hands its data over.
std::vector<uint8_t> convertInPieces(const WavInput &in, size_t piece, DWORD room, bool stored = true)
{
    HACMSTREAM s = nullptr;
    WAVEFORMATEX dst = pcmFor(*in.wfx(), 16);
    EXPECT_EQ(acmStreamOpen(&s, nullptr, in.wfx(), &dst, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME), 0u);
    if (!s)
        return {};
    std::vector<uint8_t> out, carry;
    std::vector<uint8_t> buf(room);
    size_t pos = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        size_t n = std::min(piece, in.data.size() - pos);
        carry.insert(carry.end(), in.data.begin() + ptrdiff_t(pos), in.data.begin() + ptrdiff_t(pos + n));
        pos += n;
        bool last = pos == in.data.size();
        ACMSTREAMHEADER h{};
        h.cbStruct = sizeof h;
        h.pbSrc = carry.data();
        h.cbSrcLength = DWORD(carry.size());
        h.pbDst = buf.data();
        h.cbDstLength = room;
        EXPECT_EQ(acmStreamPrepareHeader(s, &h, 0), 0u);
        const DWORD aligned = stored ? DWORD(ACM_STREAMCONVERTF_BLOCKALIGN) : 0;
        EXPECT_EQ(acmStreamConvert(s, &h, aligned | (last ? ACM_STREAMCONVERTF_END : 0)), 0u);
        EXPECT_EQ(acmStreamUnprepareHeader(s, &h, 0), 0u);
        EXPECT_LE(h.cbSrcLengthUsed, h.cbSrcLength);
        out.insert(out.end(), buf.begin(), buf.begin() + h.cbDstLengthUsed);
        carry.erase(carry.begin(), carry.begin() + h.cbSrcLengthUsed);
        if (last && h.cbDstLengthUsed == 0 && h.cbSrcLengthUsed == 0)
            break;
    }
    EXPECT_EQ(acmStreamClose(s, 0), 0u);
    return out;
}

class AcmLayer : public testing::Test {
protected:
    WavInput make(const std::string &name, int channels, int rate, const std::string &args)
    {
        WavInput in;
        EXPECT_TRUE(readWav(makeTone(dir, name, channels, rate, args), in));
        return in;
    }
    ScratchDir dir;
};

} // namespace

TEST_F(AcmLayer, Mp3StateCarriesAcrossCallsOfOneStream)
{
    WavInput in = make("mp3.wav", 2, 44100, "-c:a libmp3lame -b:a 96k -ac 2");
    std::vector<uint8_t> whole = convertInPieces(in, in.data.size(), 4 << 20);
    ASSERT_GT(whole.size(), 44100u * 4);
    // Pieces that cut frames (and the bit reservoir) anywhere give the same PCM.
    for (size_t piece : {size_t(1000), size_t(417), size_t(5000)})
        EXPECT_TRUE(convertInPieces(in, piece, 4 << 20) == whole) << "piece " << piece;
}

TEST_F(AcmLayer, OutputThatDoesNotFitComesWithTheNextCall)
{
    WavInput in = make("ms.wav", 2, 22050, "-c:a adpcm_ms -ac 2");
    std::vector<uint8_t> whole = convertInPieces(in, in.data.size(), 4 << 20);
    ASSERT_FALSE(whole.empty());
    EXPECT_TRUE(convertInPieces(in, in.data.size(), 1001) == whole);
    EXPECT_TRUE(convertInPieces(in, 3000, 777) == whole);
}

TEST_F(AcmLayer, SizeBoundHoldsTheOutputOfEachCodec)
{
    struct Case {
        const char *args;
        int rate;
    } cases[] = {{"-c:a adpcm_ms", 8000},       {"-c:a adpcm_ima_wav", 44100}, {"-c:a pcm_alaw", 8000},
                 {"-c:a libmp3lame -b:a 32k", 44100}, {"-c:a g726 -b:a 16k", 8000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        WavInput in = make("s.wav", 1, c.rate, std::string(c.args) + " -ac 1");
        HACMSTREAM s = nullptr;
        WAVEFORMATEX dst = pcmFor(*in.wfx(), 16);
        ASSERT_EQ(acmStreamOpen(&s, nullptr, in.wfx(), &dst, nullptr, 0, 0, 0), 0u);
        DWORD bound = 0;
        ASSERT_EQ(acmStreamSize(s, DWORD(in.data.size()), &bound, ACM_STREAMSIZEF_SOURCE), 0u);
        std::vector<uint8_t> out(bound);
        ACMSTREAMHEADER h = headerFor(in.data.data(), in.data.size(), out.data(), bound);
        ASSERT_EQ(acmStreamPrepareHeader(s, &h, 0), 0u);
        ASSERT_EQ(acmStreamConvert(s, &h, ACM_STREAMCONVERTF_BLOCKALIGN), 0u);
        EXPECT_GT(h.cbDstLengthUsed, 0u);
        EXPECT_LT(h.cbDstLengthUsed, bound); // nothing was held back for lack of room
        h.pbSrc = nullptr;
        h.cbSrcLength = 0;
        ASSERT_EQ(acmStreamConvert(s, &h, ACM_STREAMCONVERTF_END), 0u);
        EXPECT_EQ(h.cbDstLengthUsed, 0u) << "PCM was left over";
        acmStreamUnprepareHeader(s, &h, 0);
        acmStreamClose(s, 0);
    }
}

// FLAC frames back to back: a WAV file's data in one conversion that ends the sound
// gives every frame, as ffmpeg decodes them; a stored packet gives its first frame,
// as ffmpeg's decoder does, however many frames are packed in it, and the others are
// not decoded. A run that does not end the sound leaves its last frame, which the
// source's end may cut, for the next call.
TEST_F(AcmLayer, PackedFlacFramesGiveOneBlockAsAStoredPacketOnly)
{
    const std::string wav = makeTone(dir, "flac é.wav", 2, 44100, "-c:a flac -frame_size 64 -ac 2 -f wav");
    WavInput in;
    ASSERT_TRUE(readWav(wav, in));
    ASSERT_EQ(in.wfx()->wFormatTag, 0xF1AC);
    const std::vector<int16_t> want = ffmpegDecode(wav, dir.file("flac.raw"));
    ASSERT_EQ(want.size(), 44100u * 3);
    const std::vector<uint8_t> whole = convertInPieces(in, in.data.size(), 1 << 20, false);
    EXPECT_TRUE(asSamples(whole.data(), whole.size()) == want) << "the whole sound in one";

    HACMSTREAM s = nullptr;
    WAVEFORMATEX dst = pcmFor(*in.wfx(), 16);
    ASSERT_EQ(acmStreamOpen(&s, nullptr, in.wfx(), &dst, nullptr, 0, 0, 0), 0u);
    std::vector<uint8_t> out(1 << 20);
    ACMSTREAMHEADER h = headerFor(in.data.data(), in.data.size(), out.data(), out.size());
    ASSERT_EQ(acmStreamPrepareHeader(s, &h, 0), 0u);
    ASSERT_EQ(acmStreamConvert(s, &h, ACM_STREAMCONVERTF_BLOCKALIGN), 0u);
    EXPECT_EQ(h.cbSrcLengthUsed, h.cbSrcLength);
    EXPECT_EQ(h.cbDstLengthUsed, 64u * 2 * 2) << "one frame of 64 samples";
    // Frames back to back that do not end the sound, as a WAV file's data in pieces.
    ASSERT_EQ(acmStreamConvert(s, &h, ACM_STREAMCONVERTF_START), 0u);
    EXPECT_LT(h.cbSrcLengthUsed, h.cbSrcLength);
    EXPECT_GT(h.cbSrcLengthUsed, h.cbSrcLength - 1000) << "all frames but the last";
    std::vector<int16_t> got = asSamples(out.data(), h.cbDstLengthUsed);
    h.pbSrc += h.cbSrcLengthUsed;
    h.cbSrcLength -= h.cbSrcLengthUsed;
    ASSERT_EQ(acmStreamConvert(s, &h, ACM_STREAMCONVERTF_END), 0u);
    EXPECT_EQ(h.cbSrcLengthUsed, h.cbSrcLength);
    const std::vector<int16_t> rest = asSamples(out.data(), h.cbDstLengthUsed);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_TRUE(got == want) << "every frame of a run";
    acmStreamUnprepareHeader(s, &h, 0);
    acmStreamClose(s, 0);
}

// A WAV file's FLAC or AAC frames back to back, handed over in pieces that cut frames
// anywhere (the WAV converter's pieces of 16 MB): FLAC lost the frame cut at a piece's
// end and, since no frame starts where the next piece does, all of that piece; AAC
// decoded the next piece from inside a frame. Every cut and room gives the whole sound:
// FLAC as ffmpeg decodes it, AAC (which ffmpeg cannot read from WAV) as in one piece.
TEST_F(AcmLayer, FramesCutAtAPiecesEndWereLost)
{
    struct Row {
        const char *name;
        const char *args;
        bool ffmpegReads;
    } rows[] = {{"flac", "-c:a flac -ac 2", true},
                {"flac of small frames", "-c:a flac -frame_size 64 -ac 2", true},
                {"aac", "-c:a aac -ac 2", false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string wav = makeTone(dir, std::string(row.name) + " é.wav", 2, 44100, std::string(row.args) + " -f wav");
        WavInput in;
        ASSERT_TRUE(readWav(wav, in));
        const std::vector<uint8_t> whole = convertInPieces(in, in.data.size(), 1 << 20, false);
        ASSERT_GE(whole.size(), 44100u * 2 * 2 * 3 / 2);
        if (row.ffmpegReads)
            EXPECT_TRUE(asSamples(whole.data(), whole.size()) == ffmpegDecode(wav, dir.file("want.raw")));
        for (size_t piece : {size_t(997), size_t(4096), size_t(65537)})
            for (DWORD room : {DWORD(4099), DWORD(1 << 20)})
                EXPECT_TRUE(convertInPieces(in, piece, room, false) == whole) << "piece " << piece << " room " << room;
    }
}

TEST_F(AcmLayer, StreamOpenRefusesWhatItCannotDeliver)
{
    WavInput in = make("ima.wav", 2, 22050, "-c:a adpcm_ima_wav -ac 2");
    const WAVEFORMATEX good = pcmFor(*in.wfx(), 16);
    struct Case {
        const char *what;
        void (*spoilSrc)(WAVEFORMATEX &);
        void (*spoilDst)(WAVEFORMATEX &);
        MMRESULT rc;
    } cases[] = {
        {"fine", [](WAVEFORMATEX &) {}, [](WAVEFORMATEX &) {}, 0},
        {"destination not PCM", [](WAVEFORMATEX &) {}, [](WAVEFORMATEX &d) { d.wFormatTag = 2; }, ACMERR_NOTPOSSIBLE},
        {"24-bit destination", [](WAVEFORMATEX &) {},
         [](WAVEFORMATEX &d) { d.wBitsPerSample = 24, d.nBlockAlign = 6; }, ACMERR_NOTPOSSIBLE},
        {"channel change", [](WAVEFORMATEX &) {}, [](WAVEFORMATEX &d) { d.nChannels = 1, d.nBlockAlign = 2; },
         ACMERR_NOTPOSSIBLE},
        {"rate change", [](WAVEFORMATEX &) {}, [](WAVEFORMATEX &d) { d.nSamplesPerSec = 44100; }, ACMERR_NOTPOSSIBLE},
        {"wrong block align", [](WAVEFORMATEX &) {}, [](WAVEFORMATEX &d) { d.nBlockAlign = 3; }, ACMERR_NOTPOSSIBLE},
        {"absurd channels", [](WAVEFORMATEX &s) { s.nChannels = 60000; },
         [](WAVEFORMATEX &d) { d.nChannels = 60000, d.nBlockAlign = 120000 & 0xFFFF; }, ACMERR_NOTPOSSIBLE},
        {"block align 0", [](WAVEFORMATEX &s) { s.nBlockAlign = 0; }, [](WAVEFORMATEX &) {}, ACMERR_NOTPOSSIBLE},
        {"unknown tag", [](WAVEFORMATEX &s) { s.wFormatTag = 0x7777; }, [](WAVEFORMATEX &) {}, ACMERR_NOTPOSSIBLE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WavInput src = in;
        WAVEFORMATEX dst = good;
        c.spoilSrc(*reinterpret_cast<WAVEFORMATEX *>(src.format.data()));
        c.spoilDst(dst);
        HACMSTREAM s = nullptr;
        EXPECT_EQ(acmStreamOpen(&s, nullptr, src.wfx(), &dst, nullptr, 0, 0, 0), c.rc);
        EXPECT_EQ(s != nullptr, c.rc == 0);
        EXPECT_EQ(acmStreamOpen(nullptr, nullptr, src.wfx(), &dst, nullptr, 0, 0, ACM_STREAMOPENF_QUERY), c.rc);
        if (s)
            acmStreamClose(s, 0);
    }
    HACMSTREAM s = nullptr;
    EXPECT_EQ(acmStreamOpen(&s, nullptr, nullptr, &good, nullptr, 0, 0, 0), UINT(MMSYSERR_INVALPARAM));
    EXPECT_EQ(acmStreamOpen(&s, nullptr, in.wfx(), &good, nullptr, 0, 0, ACM_STREAMOPENF_ASYNC),
              UINT(MMSYSERR_INVALFLAG));
}

TEST_F(AcmLayer, HeadersAndHandlesAreChecked)
{
    WavInput in = make("alaw.wav", 1, 8000, "-c:a pcm_alaw -ac 1");
    WAVEFORMATEX dst = pcmFor(*in.wfx(), 16);
    HACMSTREAM s = nullptr;
    ASSERT_EQ(acmStreamOpen(&s, nullptr, in.wfx(), &dst, nullptr, 0, 0, 0), 0u);
    std::vector<uint8_t> out(in.data.size() * 2);
    ACMSTREAMHEADER h = headerFor(in.data.data(), in.data.size(), out.data(), out.size());
    EXPECT_EQ(acmStreamConvert(s, &h, 0), UINT(ACMERR_UNPREPARED));
    EXPECT_EQ(acmStreamUnprepareHeader(s, &h, 0), UINT(ACMERR_UNPREPARED));
    ACMSTREAMHEADER small = h;
    small.cbStruct = 8;
    EXPECT_EQ(acmStreamPrepareHeader(s, &small, 0), UINT(MMSYSERR_INVALPARAM));
    ASSERT_EQ(acmStreamPrepareHeader(s, &h, 0), 0u);
    EXPECT_EQ(acmStreamConvert(s, &h, 0x40000000), UINT(MMSYSERR_INVALFLAG));
    ASSERT_EQ(acmStreamConvert(s, &h, 0), 0u);
    EXPECT_EQ(h.cbDstLengthUsed, out.size());
    EXPECT_EQ(acmStreamUnprepareHeader(s, &h, 0), 0u);
    ASSERT_EQ(acmStreamClose(s, 0), 0u);
    // The stream is gone: every further use is refused, not followed.
    DWORD size = 0;
    EXPECT_EQ(acmStreamClose(s, 0), UINT(MMSYSERR_INVALHANDLE));
    EXPECT_EQ(acmStreamSize(s, 100, &size, 0), UINT(MMSYSERR_INVALHANDLE));
    EXPECT_EQ(acmStreamConvert(s, &h, 0), UINT(MMSYSERR_INVALHANDLE));
    EXPECT_EQ(acmDriverClose(reinterpret_cast<HACMDRIVER>(&h), 0), UINT(MMSYSERR_INVALHANDLE));
    EXPECT_EQ(acmDriverOpen(nullptr, nullptr, 0), UINT(MMSYSERR_INVALPARAM));
    HACMDRIVER had = nullptr;
    EXPECT_EQ(acmDriverOpen(&had, reinterpret_cast<HACMDRIVERID>(&h), 0), UINT(MMSYSERR_INVALHANDLE));
}

TEST_F(AcmLayer, PcmThroughTheConverterDriver)
{
    WavInput in = make("u8.wav", 2, 11025, "-c:a pcm_u8 -ac 2");
    std::vector<int16_t> want = ffmpegDecode(dir.file("u8.wav"), dir.file("u8.raw"));
    std::vector<uint8_t> got = convertInPieces(in, in.data.size(), 4 << 20);
    EXPECT_TRUE(asSamples(got.data(), got.size()) == want);
}

namespace {
struct Tally {
    int codecs = 0, converters = 0, disabledSeen = 0;
};
BOOL tally(HACMDRIVERID id, DWORD_PTR inst, DWORD support)
{
    Tally *t = reinterpret_cast<Tally *>(inst);
    ACMDRIVERDETAILSA d{};
    d.cbStruct = sizeof d;
    EXPECT_EQ(acmDriverDetailsA(id, &d, 0), 0u);
    EXPECT_EQ(d.fdwSupport, support);
    EXPECT_GT(d.cFormatTags, 0u);
    EXPECT_NE(d.szLongName[0], '\0');
    t->codecs += (support & ACMDRIVERDETAILS_SUPPORTF_CODEC) != 0;
    t->converters += (support & ACMDRIVERDETAILS_SUPPORTF_CONVERTER) != 0;
    t->disabledSeen += (support & ACMDRIVERDETAILS_SUPPORTF_DISABLED) != 0;
    return TRUE;
}
BOOL stopAtFirst(HACMDRIVERID, DWORD_PTR inst, DWORD)
{
    ++*reinterpret_cast<int *>(inst);
    return FALSE;
}
BOOL grabFirst(HACMDRIVERID id, DWORD_PTR inst, DWORD)
{
    *reinterpret_cast<HACMDRIVERID *>(inst) = id;
    return FALSE;
}
} // namespace

TEST(AcmDrivers, EnumerationListsDisabledOnlyWhenAsked)
{
    HACMDRIVERID first = nullptr;
    ASSERT_EQ(acmDriverEnum(grabFirst, DWORD_PTR(&first), 0), 0u);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(acmDriverPriority(first, 0, ACM_DRIVERPRIORITYF_DISABLE), 0u);
    Tally all, enabled;
    ASSERT_EQ(acmDriverEnum(tally, DWORD_PTR(&all), ACM_DRIVERENUMF_DISABLED), 0u);
    ASSERT_EQ(acmDriverEnum(tally, DWORD_PTR(&enabled), 0), 0u);
    EXPECT_EQ(all.disabledSeen, 1);
    EXPECT_EQ(enabled.disabledSeen, 0);
    EXPECT_EQ(all.codecs + all.converters, enabled.codecs + enabled.converters + 1);
    EXPECT_GE(all.converters, 1);
    HACMDRIVER had = nullptr;
    EXPECT_EQ(acmDriverOpen(&had, first, 0), UINT(MMSYSERR_NOTENABLED));
    ASSERT_EQ(acmDriverPriority(first, 0, ACM_DRIVERPRIORITYF_ENABLE), 0u);
    EXPECT_EQ(acmDriverPriority(first, 0, ACM_DRIVERPRIORITYF_ENABLE | ACM_DRIVERPRIORITYF_DISABLE),
              UINT(MMSYSERR_INVALFLAG));

    int calls = 0;
    EXPECT_EQ(acmDriverEnum(stopAtFirst, DWORD_PTR(&calls), 0), 0u);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(acmDriverEnum(nullptr, 0, 0), UINT(MMSYSERR_INVALPARAM));
}

namespace {
BOOL collectTags(HACMDRIVERID id, DWORD_PTR inst, DWORD)
{
    auto *tags = reinterpret_cast<std::vector<DWORD> *>(inst);
    HACMDRIVER had = nullptr;
    if (acmDriverOpen(&had, id, 0) != 0)
        return TRUE;
    ACMDRIVERDETAILSA d{};
    d.cbStruct = sizeof d;
    if (acmDriverDetailsA(id, &d, 0) == 0) {
        for (DWORD i = 0; i < d.cFormatTags; ++i) {
            ACMFORMATTAGDETAILSA t{};
            t.cbStruct = sizeof t;
            t.dwFormatTagIndex = i;
            if (acmFormatTagDetailsA(had, &t, ACM_FORMATTAGDETAILSF_INDEX) == 0)
                tags->push_back(t.dwFormatTag);
        }
    }
    acmDriverClose(had, 0);
    return TRUE;
}
} // namespace

// A WAVE_FORMAT_EXTENSIBLE block carries its real format in the sub-format: a driver
// that claimed the tag decoded 96 kHz PCM as if it were another codec.
TEST(AcmDrivers, NoDriverClaimsTheExtensibleTag)
{
    std::vector<DWORD> tags;
    ASSERT_EQ(acmDriverEnum(collectTags, DWORD_PTR(&tags), 0), 0u);
    EXPECT_FALSE(tags.empty());
    EXPECT_EQ(std::count(tags.begin(), tags.end(), DWORD(0xFFFE)), 0);
    EXPECT_EQ(std::count(tags.begin(), tags.end(), DWORD(0x0002)), 1) << "MS ADPCM served once";
}

// The real presence and version query (test programs may link a stand-in for it): the
// engine refuses a codec manager that is missing or older than 3.50.
TEST(AcmDrivers, ProbeFindsTheLinkedLibraryRecentEnough)
{
    EXPECT_EQ(acmProbeLibrary(), 1);
    EXPECT_GE(acmGetVersion(), 0x03320000u);
}
