// RIFF walking: finding the WAVE form and its chunks, pad bytes, and refusing chunk
// sizes that run past their parent or the file.
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "platform/mmio.h"

using namespace kvtest;

namespace {

// The form type and the two chunk ids these tests search for.
const FOURCC WAVE = mmioFOURCC('W', 'A', 'V', 'E');
const FOURCC FMT = mmioFOURCC('f', 'm', 't', ' ');
const FOURCC DATA = mmioFOURCC('d', 'a', 't', 'a');

// A 16-byte PCM fmt body: tag 1, 2 channels, rate 44100 stored little-endian as 0x44 0xAC, 16 bits
// at offset 14; the other fields stay zero because the tests only compare bytes.
std::vector<uint8_t> fmtBody()
{
    std::vector<uint8_t> f(16, 0);
    f[0] = 1;  // PCM
    f[2] = 2;  // channels
    f[4] = 0x44;
    f[5] = 0xAC; // 44100
    f[14] = 16;
    return f;
}

// RIFF/WAVE with a LIST, an odd-sized chunk (padded), "data" first and "fmt " last.
std::vector<uint8_t> sampleWav()
{
    std::vector<uint8_t> body, info;
    // A LIST body starts with its own type; the INAM chunk after it holds 5 bytes, so it is odd
    // and padded.
    putId(info, "INFO");
    chunk(info, "INAM", {'t', 'o', 'n', 'e', 0});
    chunk(body, "LIST", info);
    chunk(body, "odd ", {1, 2, 3});
    chunk(body, "data", {10, 11, 12, 13, 14, 15});
    chunk(body, "fmt ", fmtBody());
    return riff("WAVE", body);
}

class Mmio : public testing::Test {
protected:
    // EXPECT rather than ASSERT, so a failed open still returns nullptr to the caller, which
    // checks the handle itself.
    HMMIO open(const std::vector<uint8_t> &bytes)
    {
        writeFile(dir.file("in.wav"), bytes);
        HMMIO h = mmioOpenA(dir.file("in.wav").c_str(), nullptr, MMIO_READ | MMIO_ALLOCBUF);
        EXPECT_NE(h, nullptr);
        return h;
    }
    ScratchDir dir;
};

} // namespace

TEST_F(Mmio, WalksTheWavConverterSequence)
{
    HMMIO h = open(sampleWav());
    MMCKINFO riffCk{}, fmt{}, data{};
    riffCk.fccType = WAVE;
    // dwDataOffset 8 is just past "RIFF" and its size; after the descent the file stands at 12,
    // past the form type.
    ASSERT_EQ(mmioDescend(h, &riffCk, nullptr, MMIO_FINDRIFF), 0u);
    EXPECT_EQ(riffCk.ckid, FOURCC_RIFF);
    EXPECT_EQ(riffCk.dwDataOffset, 8u);
    EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), 12);

    fmt.ckid = FMT;
    // The search starts at 12 and passes LIST, odd and data to reach fmt, the last chunk.
    ASSERT_EQ(mmioDescend(h, &fmt, &riffCk, MMIO_FINDCHUNK), 0u);
    EXPECT_EQ(fmt.cksize, 16u);
    std::vector<char> buf(16);
    ASSERT_EQ(mmioRead(h, buf.data(), 16), 16);
    EXPECT_EQ(0, memcmp(buf.data(), fmtBody().data(), 16));
    EXPECT_EQ(mmioAscend(h, &fmt, 0), 0u);
    // Ascending out of fmt, the last chunk, leaves the position at the end of the file.
    EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), LONG(sampleWav().size()));

    // "data" lies before "fmt ": the search starts again behind the form type.
    ASSERT_EQ(mmioSeek(h, LONG(riffCk.dwDataOffset + 4), SEEK_SET), 12);
    data.ckid = DATA;
    ASSERT_EQ(mmioDescend(h, &data, &riffCk, MMIO_FINDCHUNK), 0u);
    // The data chunk holds 6 bytes, 10 through 15.
    EXPECT_EQ(data.cksize, 6u);
    ASSERT_EQ(mmioRead(h, buf.data(), 6), 6);
    EXPECT_EQ(buf[0], 10);
    EXPECT_EQ(buf[5], 15);
    EXPECT_EQ(mmioClose(h, 0), 0u);
}

TEST_F(Mmio, PlainDescendVisitsEveryChunkInOrder)
{
    HMMIO h = open(sampleWav());
    MMCKINFO riffCk{};
    // With no parent and no flags, the first descent reads the RIFF header and its form type.
    ASSERT_EQ(mmioDescend(h, &riffCk, nullptr, 0), 0u);
    ASSERT_EQ(riffCk.fccType, WAVE);
    std::vector<std::string> seen;
    MMCKINFO ck{};
    // The loop ends when no further chunk fits inside the RIFF.
    while (mmioDescend(h, &ck, &riffCk, 0) == 0) {
        // mmioFOURCC packs the first letter into the low byte, so the id's bytes in memory spell
        // its name.
        seen.emplace_back(reinterpret_cast<const char *>(&ck.ckid), 4);
        if (ck.ckid == FOURCC_LIST) {
            EXPECT_EQ(ck.fccType, mmioFOURCC('I', 'N', 'F', 'O'));
            MMCKINFO sub{};
            ASSERT_EQ(mmioDescend(h, &sub, &ck, 0), 0u);
            EXPECT_EQ(sub.cksize, 5u); // odd: its pad byte is inside the LIST
            EXPECT_EQ(mmioAscend(h, &sub, 0), 0u);
            EXPECT_NE(mmioDescend(h, &sub, &ck, 0), 0u); // nothing more in the LIST
        }
        // Ascending must step over the pad byte of "odd " (3 bytes) to land on the next header.
        ASSERT_EQ(mmioAscend(h, &ck, 0), 0u);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"LIST", "odd ", "data", "fmt "}));
    mmioClose(h, 0);
}

TEST_F(Mmio, OddLastChunkWithoutItsPadByte)
{
    std::vector<uint8_t> body;
    chunk(body, "fmt ", fmtBody());
    // The last argument leaves out the pad byte of the 3-byte data chunk, so the file ends right
    // after the data.
    chunk(body, "data", {1, 2, 3}, false);
    HMMIO h = open(riff("WAVE", body));
    MMCKINFO riffCk{}, data{};
    riffCk.fccType = WAVE;
    ASSERT_EQ(mmioDescend(h, &riffCk, nullptr, MMIO_FINDRIFF), 0u);
    data.ckid = DATA;
    ASSERT_EQ(mmioDescend(h, &data, &riffCk, MMIO_FINDCHUNK), 0u);
    EXPECT_EQ(data.cksize, 3u);
    // Ascending at the end of the file succeeds even though the pad byte is absent.
    EXPECT_EQ(mmioAscend(h, &data, 0), 0u);
    char c;
    EXPECT_EQ(mmioRead(h, &c, 1), 0); // at the end
    mmioClose(h, 0);
}

// Each damaged file is refused at the step that meets the damage.
TEST_F(Mmio, RefusesMissingChunksAndSizesPastParentOrFile)
{
    std::vector<uint8_t> good = sampleWav();
    // Writes a 32-bit size little-endian at the given offset of a copy of the file.
    auto withSize = [](std::vector<uint8_t> b, size_t at, uint32_t size) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = uint8_t(size >> (8 * i));
        return b;
    };
    std::vector<uint8_t> fmtOnly;
    chunk(fmtOnly, "fmt ", fmtBody());
    // The body of a RIFF whose inner chunk claims more than the RIFF holds.
    std::vector<uint8_t> bigInner;
    chunk(bigInner, "fmt ", fmtBody());
    // fmt's size now claims 200 bytes while its RIFF holds only its 16.
    bigInner[4] = 200;
    std::vector<uint8_t> bigInnerFile = riff("WAVE", bigInner);
    // The zeros make the file long enough, so only the parent bound can refuse the chunk.
    bigInnerFile.resize(bigInnerFile.size() + 300, 0); // the file itself is long enough

    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        bool riffFound;
        MMRESULT fmtResult;
    } cases[] = {
        {"empty file", {}, false, 0},
        {"truncated RIFF header", std::vector<uint8_t>(good.begin(), good.begin() + 6), false, 0},
        {"RIFF size past the file", withSize(good, 4, uint32_t(good.size())), false, 0},
        {"RIFF size 0xFFFFFFFF", withSize(good, 4, 0xFFFFFFFFu), false, 0},
        {"truncated file", std::vector<uint8_t>(good.begin(), good.end() - 3), false, 0},
        {"other form type", riff("AVI ", fmtOnly), false, 0},
        {"RIFF too small for its form type", withSize(riff("WAVE", {}), 4, 2), false, 0},
        {"no fmt chunk", riff("WAVE", {}), true, MMIOERR_CHUNKNOTFOUND},
        {"chunk past its parent", bigInnerFile, true, MMIOERR_INVALIDFILE},
        {"LIST size past its parent", withSize(good, 16, 0x7FFFFFF0u), true, MMIOERR_INVALIDFILE},
    };
    // Whether the RIFF is found decides the first check; the fmt search runs and is checked only
    // when it is found. Offset 16 in the last case is the LIST size field, after 12 bytes of RIFF
    // header and 4 of its tag.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HMMIO h = open(c.bytes);
        ASSERT_NE(h, nullptr);
        MMCKINFO riffCk{}, fmt{};
        riffCk.fccType = WAVE;
        MMRESULT rc = mmioDescend(h, &riffCk, nullptr, MMIO_FINDRIFF);
        EXPECT_EQ(rc == 0, c.riffFound) << rc;
        if (rc == 0) {
            fmt.ckid = FMT;
            EXPECT_EQ(mmioDescend(h, &fmt, &riffCk, MMIO_FINDCHUNK), c.fmtResult);
        }
        mmioClose(h, 0);
    }
}

TEST_F(Mmio, ReadSeekAndOpenArguments)
{
    HMMIO h = open(sampleWav());
    char buf[8];
    const LONG size = LONG(sampleWav().size());
    struct SeekCase {
        LONG offset;
        int origin;
        LONG result;
    } seeks[] = {{4, SEEK_SET, 4},     {2, SEEK_CUR, 6},  {-1, SEEK_END, size - 1}, {-100, SEEK_CUR, -1},
                 {0, 7, -1},           {-1, SEEK_SET, -1}, {0, SEEK_END, size}};
    // Past the start from the current position, an unknown origin 7 and a negative absolute offset
    // all return -1; the last seek leaves the file at its end.
    for (const SeekCase &s : seeks)
        EXPECT_EQ(mmioSeek(h, s.offset, s.origin), s.result) << s.offset << " from " << s.origin;
    EXPECT_EQ(mmioRead(h, buf, 8), 0); // at the end
    // A negative count and a null buffer are both refused with -1.
    EXPECT_EQ(mmioRead(h, buf, -1), -1);
    EXPECT_EQ(mmioRead(h, nullptr, 4), -1);
    EXPECT_EQ(mmioClose(h, 0), 0u);

    MMIOINFO info{};
    EXPECT_EQ(mmioOpenA(dir.file("missing.wav").c_str(), &info, MMIO_READ), nullptr);
    // A failed open reports its reason in wErrorRet of the given info.
    EXPECT_EQ(info.wErrorRet, UINT(MMIOERR_FILENOTFOUND));
    // Only reading is offered, so a write open fails even on an existing file.
    EXPECT_EQ(mmioOpenA(dir.file("in.wav").c_str(), &info, MMIO_WRITE), nullptr);
    EXPECT_EQ(mmioOpenA(dir.file("").c_str(), &info, MMIO_READ), nullptr); // a folder
    EXPECT_EQ(mmioOpenA(nullptr, &info, MMIO_READ), nullptr);
    // Closing a null handle returns MMSYSERR_INVALHANDLE.
    EXPECT_EQ(mmioClose(nullptr, 0), UINT(MMSYSERR_INVALHANDLE));
}
