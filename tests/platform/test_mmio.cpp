// RIFF walking: finding the WAVE form and its chunks, pad bytes, and chunk sizes that
// run past their parent or the file, cut to what is there.
#include <cstring>
#include <string>
#include <vector>

#include "acm_fixtures.h"
#include "platform/mmio.h"

using namespace kvtest;

namespace {

const FOURCC WAVE = mmioFOURCC('W', 'A', 'V', 'E');
const FOURCC FMT = mmioFOURCC('f', 'm', 't', ' ');
const FOURCC DATA = mmioFOURCC('d', 'a', 't', 'a');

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
    tag(info, "INFO");
    append(info, riffChunk("INAM", {'t', 'o', 'n', 'e', 0}));
    append(body, riffChunk("LIST", info));
    append(body, riffChunk("odd ", {1, 2, 3}));
    append(body, riffChunk("data", {10, 11, 12, 13, 14, 15}));
    append(body, riffChunk("fmt ", fmtBody()));
    return riffForm("WAVE", {body});
}

class Mmio : public testing::Test {
protected:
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
    ASSERT_EQ(mmioDescend(h, &riffCk, nullptr, MMIO_FINDRIFF), 0u);
    EXPECT_EQ(riffCk.ckid, FOURCC_RIFF);
    EXPECT_EQ(riffCk.dwDataOffset, 8u);
    EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), 12);

    fmt.ckid = FMT;
    ASSERT_EQ(mmioDescend(h, &fmt, &riffCk, MMIO_FINDCHUNK), 0u);
    EXPECT_EQ(fmt.cksize, 16u);
    std::vector<char> buf(16);
    ASSERT_EQ(mmioRead(h, buf.data(), 16), 16);
    EXPECT_EQ(0, memcmp(buf.data(), fmtBody().data(), 16));
    EXPECT_EQ(mmioAscend(h, &fmt, 0), 0u);
    EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), LONG(sampleWav().size()));

    // "data" lies before "fmt ": the search starts again behind the form type.
    ASSERT_EQ(mmioSeek(h, LONG(riffCk.dwDataOffset + 4), SEEK_SET), 12);
    data.ckid = DATA;
    ASSERT_EQ(mmioDescend(h, &data, &riffCk, MMIO_FINDCHUNK), 0u);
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
    ASSERT_EQ(mmioDescend(h, &riffCk, nullptr, 0), 0u);
    ASSERT_EQ(riffCk.fccType, WAVE);
    std::vector<std::string> seen;
    MMCKINFO ck{};
    while (mmioDescend(h, &ck, &riffCk, 0) == 0) {
        seen.emplace_back(reinterpret_cast<const char *>(&ck.ckid), 4);
        if (ck.ckid == FOURCC_LIST) {
            EXPECT_EQ(ck.fccType, mmioFOURCC('I', 'N', 'F', 'O'));
            MMCKINFO sub{};
            ASSERT_EQ(mmioDescend(h, &sub, &ck, 0), 0u);
            EXPECT_EQ(sub.cksize, 5u); // odd: its pad byte is inside the LIST
            EXPECT_EQ(mmioAscend(h, &sub, 0), 0u);
            EXPECT_NE(mmioDescend(h, &sub, &ck, 0), 0u); // nothing more in the LIST
        }
        ASSERT_EQ(mmioAscend(h, &ck, 0), 0u);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"LIST", "odd ", "data", "fmt "}));
    mmioClose(h, 0);
}

TEST_F(Mmio, OddLastChunkWithoutItsPadByte)
{
    std::vector<uint8_t> body;
    append(body, riffChunk("fmt ", fmtBody()));
    append(body, riffChunk("data", {1, 2, 3}, false));
    HMMIO h = open(riffForm("WAVE", {body}));
    MMCKINFO riffCk{}, data{};
    riffCk.fccType = WAVE;
    ASSERT_EQ(mmioDescend(h, &riffCk, nullptr, MMIO_FINDRIFF), 0u);
    data.ckid = DATA;
    ASSERT_EQ(mmioDescend(h, &data, &riffCk, MMIO_FINDCHUNK), 0u);
    EXPECT_EQ(data.cksize, 3u);
    EXPECT_EQ(mmioAscend(h, &data, 0), 0u);
    char c;
    EXPECT_EQ(mmioRead(h, &c, 1), 0); // at the end
    mmioClose(h, 0);
}

// A damaged file is refused where nothing can be found; a size past the parent or the
// file is cut to what is there, and a top-level form reaches the file's end.
TEST_F(Mmio, MissingChunksAndSizesPastParentOrFile)
{
    std::vector<uint8_t> good = sampleWav();
    const DWORD goodRiff = DWORD(good.size() - 8);
    auto withSize = [](std::vector<uint8_t> b, size_t at, uint32_t size) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = uint8_t(size >> (8 * i));
        return b;
    };
    std::vector<uint8_t> fmtOnly;
    append(fmtOnly, riffChunk("fmt ", fmtBody()));
    // The body of a RIFF whose inner chunk claims more than the RIFF holds.
    std::vector<uint8_t> bigInner;
    append(bigInner, riffChunk("fmt ", fmtBody()));
    bigInner[4] = 200;
    std::vector<uint8_t> bigInnerFile = riffForm("WAVE", {bigInner});
    bigInnerFile.resize(bigInnerFile.size() + 300, 0); // the file itself is long enough
    std::vector<uint8_t> bigInnerShort = riffForm("WAVE", {bigInner});

    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        bool riffFound;
        DWORD riffSize;    // as reported
        MMRESULT fmtResult;
        DWORD fmtSize;     // as reported
    } cases[] = {
        {"empty file", {}, false, 0, 0, 0},
        {"truncated RIFF header", std::vector<uint8_t>(good.begin(), good.begin() + 6), false, 0, 0, 0},
        {"other form type", riffForm("AVI ", {fmtOnly}), false, 0, 0, 0},
        {"RIFF too small for its form type", withSize(riffForm("WAVE", {}), 4, 2), false, 0, 0, 0},
        {"no fmt chunk", riffForm("WAVE", {}), true, 4, MMIOERR_CHUNKNOTFOUND, 0},
        {"RIFF size past the file", withSize(good, 4, uint32_t(good.size())), true, goodRiff, 0, 16},
        {"RIFF size 0xFFFFFFFF", withSize(good, 4, 0xFFFFFFFFu), true, goodRiff, 0, 16},
        {"RIFF size a few bytes short", withSize(good, 4, goodRiff - 6), true, goodRiff, 0, 16},
        {"last chunk cut by the file's end", std::vector<uint8_t>(good.begin(), good.end() - 3), true,
         goodRiff - 3, 0, 13},
        // The form reaches the file's end, so its chunk may too.
        {"chunk past its form, inside the file", bigInnerFile, true, DWORD(bigInnerFile.size() - 8), 0, 200},
        {"chunk past its form and the file", bigInnerShort, true, DWORD(bigInnerShort.size() - 8), 0, 16},
        // The LIST swallows the rest of the file, "fmt " with it.
        {"LIST size past the file", withSize(good, 16, 0x7FFFFFF0u), true, goodRiff, MMIOERR_CHUNKNOTFOUND, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HMMIO h = open(c.bytes);
        ASSERT_NE(h, nullptr);
        MMCKINFO riffCk{}, fmt{};
        riffCk.fccType = WAVE;
        MMRESULT rc = mmioDescend(h, &riffCk, nullptr, MMIO_FINDRIFF);
        EXPECT_EQ(rc == 0, c.riffFound) << rc;
        if (rc == 0) {
            EXPECT_EQ(riffCk.cksize, c.riffSize);
            fmt.ckid = FMT;
            EXPECT_EQ(mmioDescend(h, &fmt, &riffCk, MMIO_FINDCHUNK), c.fmtResult);
            if (c.fmtResult == 0) {
                EXPECT_EQ(fmt.cksize, c.fmtSize);
                std::vector<char> buf(c.fmtSize + 8);
                EXPECT_EQ(mmioRead(h, buf.data(), LONG(fmt.cksize)), LONG(fmt.cksize));
            }
        }
        mmioClose(h, 0);
    }
}

// Inside a LIST the LIST's own end bounds its chunks, even where the file goes on.
TEST_F(Mmio, ChunkPastItsListIsCutAtTheListsEnd)
{
    std::vector<uint8_t> info, body;
    tag(info, "INFO");
    append(info, riffChunk("INAM", {'a', 'b', 'c', 'd', 'e', 'f'}));
    append(body, riffChunk("LIST", info));
    append(body, riffChunk("fmt ", fmtBody()));
    std::vector<uint8_t> bytes = riffForm("WAVE", {body});
    bytes[12 + 4 + 4 + 4 + 4] = 100; // "INAM" claims 100 bytes; the LIST holds 6 of them
    HMMIO h = open(bytes);
    MMCKINFO riffCk{}, list{}, name{}, fmt{};
    riffCk.fccType = WAVE;
    ASSERT_EQ(mmioDescend(h, &riffCk, nullptr, MMIO_FINDRIFF), 0u);
    list.fccType = mmioFOURCC('I', 'N', 'F', 'O');
    ASSERT_EQ(mmioDescend(h, &list, &riffCk, MMIO_FINDLIST), 0u);
    ASSERT_EQ(mmioDescend(h, &name, &list, 0), 0u);
    EXPECT_EQ(name.cksize, 6u);
    EXPECT_EQ(mmioAscend(h, &name, 0), 0u);
    EXPECT_EQ(mmioAscend(h, &list, 0), 0u);
    fmt.ckid = FMT;
    ASSERT_EQ(mmioDescend(h, &fmt, &riffCk, MMIO_FINDCHUNK), 0u);
    EXPECT_EQ(fmt.cksize, 16u);
    mmioClose(h, 0);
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
    for (const SeekCase &s : seeks)
        EXPECT_EQ(mmioSeek(h, s.offset, s.origin), s.result) << s.offset << " from " << s.origin;
    EXPECT_EQ(mmioRead(h, buf, 8), 0); // at the end
    EXPECT_EQ(mmioRead(h, buf, -1), -1);
    EXPECT_EQ(mmioRead(h, nullptr, 4), -1);
    EXPECT_EQ(mmioClose(h, 0), 0u);

    MMIOINFO info{};
    EXPECT_EQ(mmioOpenA(dir.file("missing.wav").c_str(), &info, MMIO_READ), nullptr);
    EXPECT_EQ(info.wErrorRet, UINT(MMIOERR_FILENOTFOUND));
    EXPECT_EQ(mmioOpenA(dir.file("in.wav").c_str(), &info, MMIO_WRITE), nullptr);
    EXPECT_EQ(mmioOpenA(dir.file("").c_str(), &info, MMIO_READ), nullptr); // a folder
    EXPECT_EQ(mmioOpenA(nullptr, &info, MMIO_READ), nullptr);
    EXPECT_EQ(mmioClose(nullptr, 0), UINT(MMSYSERR_INVALHANDLE));
}
