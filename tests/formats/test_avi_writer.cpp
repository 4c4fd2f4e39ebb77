// Writing operations of the AVI file library: chunks, index growth, size limit,
// failures and their texts.
#include "formats/avi.h"

#include "avi_test_util.h"

#include <cerrno>
#include <csignal>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes writes past `bytes` fail with EFBIG for the life of the object.
class FileSizeLimit {
public:
    // Tests the AVI writer: the 2048 zero bytes reserved for the header, private file mode,
    // padding and index entries per chunk, cutting an overwritten file at its new end, the
    // 2,000,000,000-byte limit, rollback of failed writes, index growth, repeated frames, mode
    // checks and the error texts. FileSizeLimit lowers RLIMIT_FSIZE and ignores SIGXFSZ for its
    // lifetime, so writes past a chosen size fail with EFBIG instead of killing the process. This
    // is how the size-limit and failed-write tests reach real write failures.
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        struct rlimit limit = saved_;
        limit.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    struct rlimit saved_;
};

// A 100-byte payload; tests also pass shorter lengths of it.
const Bytes kFrame(100, 0x5A);

TEST(AviWriter, OpenWritesHeaderRoomAndCreatesPrivateFile)
{
    ScratchDir dir;
    std::string path = dir.file("new.avi");
    AVF_FILE *f = AVF_openOutput(path.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->mode, AVF_MODE_WRITE);
    EXPECT_EQ(f->filePos, 2048);
    // The room left is the 2,000,000,000 limit minus the 2048-byte header, the 16-byte index
    // entries (none yet) and the 8-byte idx1 header, so 2,000,000,000 - 2056.
    EXPECT_EQ(AVF_bytesLeft(f), 2000000000 - 2056);
    Bytes b = readFile(path);
    EXPECT_EQ(b, Bytes(2048, 0));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the owner may read and write the new file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    AVF_close(f);
}

TEST(AviWriter, OpenFailures)
{
    ScratchDir dir;
    struct Case {
        std::string path;
        int code;
    } cases[] = {
        {dir.file("missing/folder/out.avi"), AVF_ERR_OPEN},
        {"/dev/full", AVF_ERR_WRITE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        AVF_error = 0;
        EXPECT_EQ(AVF_openOutput(c.path.c_str()), nullptr);
        EXPECT_EQ(AVF_error, c.code);
    }
}

TEST(AviWriter, OddFrameIsPaddedButIndexedWithItsOwnLength)
{
    ScratchDir dir;
    std::string path = dir.file("odd.avi");
    AVF_FILE *f = AVF_openOutput(path.c_str());
    ASSERT_NE(f, nullptr);
    Bytes odd(1001, 0x77);
    ASSERT_EQ(AVF_addVideoFrame(f, odd.data(), 1001), 0);
    // 8 bytes of chunk header, 1001 of data and 1 pad byte make 1010.
    EXPECT_EQ(f->filePos, 2048 + 1010);
    ASSERT_EQ(AVF_addAudioData(f, kFrame.data(), 4), 0);
    // Index entries point at the chunk tag and keep the unpadded length. Video entries carry the
    // keyframe flag; audio entries carry no flags.
    EXPECT_EQ(f->index[0].offset, 2048u);
    EXPECT_EQ(f->index[0].length, 1001u);
    EXPECT_EQ(f->index[0].flags, AVF_FLAG_KEYFRAME);
    EXPECT_EQ(f->index[1].offset, 2048u + 1010);
    EXPECT_EQ(f->index[1].flags, 0u);
    EXPECT_EQ(f->lastFramePos, 2048);
    EXPECT_EQ(f->lastFrameLen, 1001);
    EXPECT_EQ(f->audioBytes, 4);
    ASSERT_EQ(AVF_close(f), 0);

    Bytes b = readFile(path);
    EXPECT_EQ(tagAt(b, 2048), "00db");
    EXPECT_EQ(le32At(b, 2052), 1001u);
    EXPECT_EQ(b[2056 + 1000], 0x77);
    // The pad byte is 0.
    EXPECT_EQ(b[2056 + 1001], 0);
    EXPECT_EQ(tagAt(b, 2048 + 1010), "01wb");
}

TEST(AviWriter, OverwrittenLongerFileIsCutAtNewEnd)
{
    ScratchDir dir;
    std::string path = dir.file("old.avi");
    writeFile(path, Bytes(100000, 0xAB));
    AVF_FILE *f = AVF_openOutput(path.c_str());
    ASSERT_NE(f, nullptr);
    // Opening keeps the old 100000 bytes; only closing cuts the file.
    EXPECT_EQ(readFile(path).size(), 100000u) << "opening must not truncate";
    ASSERT_EQ(AVF_addVideoFrame(f, kFrame.data(), 100), 0);
    ASSERT_EQ(AVF_close(f), 0);

    Bytes b = readFile(path);
    // Header room 2048, one 108-byte chunk, an 8-byte idx1 header and one 16-byte entry: 2180
    // bytes, RIFF size 2172, idx1 at 2156.
    size_t end = 2048 + 108 + 8 + 16;
    ASSERT_EQ(b.size(), end);
    EXPECT_EQ(le32At(b, 4), end - 8);
    EXPECT_EQ(tagAt(b, 2156), "idx1");
    EXPECT_EQ(Bytes(b.begin() + 2056, b.begin() + 2156), kFrame);
}

TEST(AviWriter, SizeLimitIsCheckedInSixtyFourBits)
{
    // Room for the largest chunk without writing it: the limit lets the check pass,
    // then the write itself fails.
    const size_t big = 2200000000u;
    // A 2.2 GB read-only anonymous mapping with MAP_NORESERVE provides a source big enough for any
    // length without committing memory; its pages read as zeros.
    void *data = mmap(nullptr, big, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(data, MAP_FAILED);
    struct Case {
        int length;
        int code;
    } cases[] = {
        {1999997920, AVF_ERR_WRITE},      // exactly at the limit: passes the check
        {1999997921, AVF_ERR_SIZE_LIMIT}, // one byte more
        {2147483000, AVF_ERR_SIZE_LIMIT}, // would wrap in 32 bits
        {INT32_MAX, AVF_ERR_SIZE_LIMIT},
    };
    ScratchDir dir;
    std::string path = dir.file("limit.avi");
    AVF_FILE *f = AVF_openOutput(path.c_str());
    ASSERT_NE(f, nullptr);
    {
        // With the file capped at its current 2048 bytes, a length that passes the check still
        // fails at the write.
        FileSizeLimit limit(2048);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.length);
            AVF_error = 0;
            EXPECT_EQ(AVF_addVideoFrame(f, data, c.length), -1);
            EXPECT_EQ(AVF_error, c.code);
            // A failed add leaves position, index and frame count as they were.
            EXPECT_EQ(f->filePos, 2048);
            EXPECT_EQ(f->indexCount, 0);
            EXPECT_EQ(f->videoFrames, 0);
        }
    }
    AVF_close(f);
    munmap(data, big);
}

TEST(AviWriter, FailedChunkIsWrittenOverByTheNext)
{
    ScratchDir dir;
    std::string path = dir.file("short.avi");
    AVF_FILE *f = AVF_openOutput(path.c_str());
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(AVF_addVideoFrame(f, kFrame.data(), 100), 0);
    {
        // The first frame ends at 2156; the cap lets the 108-byte audio chunk write only 50 bytes.
        FileSizeLimit limit(2048 + 108 + 50); // the second chunk gets cut
        EXPECT_EQ(AVF_addAudioData(f, kFrame.data(), 100), -1);
        EXPECT_EQ(AVF_error, AVF_ERR_WRITE);
    }
    // The position goes back to the end of the last complete chunk, and neither the index nor the
    // audio count keeps the failed chunk.
    EXPECT_EQ(f->filePos, 2048 + 108);
    EXPECT_EQ(f->indexCount, 1);
    EXPECT_EQ(f->audioBytes, 0);
    Bytes other(10, 0x11);
    ASSERT_EQ(AVF_addVideoFrame(f, other.data(), 10), 0);
    EXPECT_EQ(f->index[1].offset, 2048u + 108);
    ASSERT_EQ(AVF_close(f), 0);
    Bytes b = readFile(path);
    EXPECT_EQ(tagAt(b, 2156), "00db");
    EXPECT_EQ(le32At(b, 2160), 10u);
    // The 10-byte frame takes 18 bytes from 2156, so idx1 follows at 2174.
    EXPECT_EQ(tagAt(b, 2174), "idx1");
}

TEST(AviWriter, NegativeLengthIsRefused)
{
    ScratchDir dir;
    AVF_FILE *f = AVF_openOutput(dir.file("neg.avi").c_str());
    ASSERT_NE(f, nullptr);
    AVF_error = 0;
    EXPECT_EQ(AVF_addVideoFrame(f, kFrame.data(), -5), -1);
    // A negative length is reported as a write error and changes nothing.
    EXPECT_EQ(AVF_error, AVF_ERR_WRITE);
    EXPECT_EQ(f->filePos, 2048);
    EXPECT_EQ(f->indexCount, 0);
    EXPECT_EQ(f->videoFrames, 0);
    AVF_close(f);
}

TEST(AviWriter, IndexGrowsByBlocks)
{
    ScratchDir dir;
    AVF_FILE *f = AVF_openOutput(dir.file("grow.avi").c_str());
    ASSERT_NE(f, nullptr);
    // No index memory exists until the first entry, which allocates a block of 4096; the 4097th
    // entry grows it by another 4096.
    EXPECT_EQ(f->indexCapacity, 0);
    ASSERT_EQ(AVF_addAudioData(f, kFrame.data(), 2), 0);
    EXPECT_EQ(f->indexCapacity, 4096);
    for (int i = 1; i < 4096; ++i)
        ASSERT_EQ(AVF_addAudioData(f, kFrame.data(), 2), 0);
    EXPECT_EQ(f->indexCapacity, 4096);
    ASSERT_EQ(AVF_addAudioData(f, kFrame.data(), 2), 0);
    EXPECT_EQ(f->indexCapacity, 8192);
    EXPECT_EQ(f->indexCount, 4097);
    // Each 2-byte audio chunk takes 10 bytes (8 of header plus 2), so entry 4096 lies 40960 bytes
    // past 2048.
    EXPECT_EQ(f->index[4096].offset, 2048u + 4096 * 10);
    EXPECT_EQ(AVF_close(f), 0);
}

TEST(AviWriter, RepeatFrameReusesLastFrameThroughIndex)
{
    ScratchDir dir;
    AVF_FILE *f = AVF_openOutput(dir.file("repeat.avi").c_str());
    ASSERT_NE(f, nullptr);
    // Without a previous frame a repeat succeeds and does nothing.
    EXPECT_EQ(AVF_repeatFrame(f), 0);
    EXPECT_EQ(f->indexCount, 0);
    EXPECT_EQ(f->videoFrames, 0);
    EXPECT_EQ(f->indexRequired, 0);

    ASSERT_EQ(AVF_addVideoFrame(f, kFrame.data(), 99), 0);
    ASSERT_EQ(AVF_addAudioData(f, kFrame.data(), 8), 0);
    int end = f->filePos;
    ASSERT_EQ(AVF_repeatFrame(f), 0);
    EXPECT_EQ(f->filePos, end) << "a repeat writes nothing";
    // The repeat adds an entry equal to the first frame's and counts a second frame.
    EXPECT_EQ(f->indexCount, 3);
    EXPECT_EQ(f->videoFrames, 2);
    EXPECT_EQ(f->indexRequired, 1);
    EXPECT_EQ(std::memcmp(&f->index[2], &f->index[0], sizeof(AVF_IndexEntry)), 0);
    // With 3 entries: 2,000,000,000 minus the end of the data, 48 bytes of entries and the 8-byte
    // idx1 header.
    EXPECT_EQ(AVF_bytesLeft(f), 2000000000 - (end + 16 * 3 + 8));
    EXPECT_EQ(AVF_close(f), 0);
}

TEST(AviWriter, ReadModeRecordRefusesWriting)
{
    ScratchDir dir;
    std::string path = dir.file("r.avi");
    AVF_FILE *w = AVF_openOutput(path.c_str());
    ASSERT_NE(w, nullptr);
    AVF_setVideoFormat(w, 64, 48, 25.0, "MJPG");
    ASSERT_EQ(AVF_addVideoFrame(w, kFrame.data(), 100), 0);
    ASSERT_EQ(AVF_close(w), 0);

    AVF_FILE *r = AVF_openInput(path.c_str(), 1);
    ASSERT_NE(r, nullptr);
    AVF_setVideoFormat(r, 1, 2, 3.0, "XVID");
    AVF_setAudioFormat(r, 2, 44100, 16, 1);
    // Format setters on a read record change nothing: width and compressor stay as read, and audio
    // stays absent.
    EXPECT_EQ(r->width, 64);
    EXPECT_STREQ(r->compressor, "MJPG");
    EXPECT_EQ(r->audioChannels, 0);
    int (*const ops[])(AVF_FILE *) = {
        [](AVF_FILE *x) { return AVF_addVideoFrame(x, kFrame.data(), 10); },
        [](AVF_FILE *x) { return AVF_addAudioData(x, kFrame.data(), 10); },
        [](AVF_FILE *x) { return AVF_repeatFrame(x); },
    };
    for (auto op : ops) {
        AVF_error = 0;
        EXPECT_EQ(op(r), -1);
        EXPECT_EQ(AVF_error, AVF_ERR_NOT_PERMITTED);
    }
    EXPECT_EQ(r->indexCount, 1);
    // A read record reports no room left.
    EXPECT_EQ(AVF_bytesLeft(r), 0);
    EXPECT_EQ(AVF_close(r), 0);
    // Closing the read record leaves the 2180-byte file unchanged.
    EXPECT_EQ(readFile(path).size(), 2048u + 108 + 8 + 16);
}

TEST(AviWriter, ErrorTexts)
{
    struct Case {
        int code;
        const char *text;
    } cases[] = {
        {0, "avf - No Error"},
        {1, "avf - AVI file size limit reached"},
        {7, "avf - Operation (read/write) not permitted"},
        {8, "avf - Out of memory (malloc failed)"},
        {9, "avf - Not an AVI file"},
        {10, "avf - AVI file has no header list (corrupted?)"},
        {11, "avf - AVI file has no MOVI list (corrupted?)"},
        {12, "avf - AVI file has no video data"},
        {13, "avf - operation needs an index"},
        {14, "avf - Unkown Error"},
        {99, "avf - Unkown Error"},
        {-1, "avf - Unkown Error"},
        // System failures carry the reason of the current system error.
        {2, "avf - Error opening AVI file - No such file or directory"},
        {3, "avf - Error reading from AVI file - No such file or directory"},
        {4, "avf - Error writing to AVI file - No such file or directory"},
        {5, "avf - Error writing index (file may still be useable) - No such file or directory"},
        {6, "avf - Error closing AVI file - No such file or directory"},
    };
    // Codes 0 to 13 have fixed texts, and any other code gets the same unknown text. Codes 2 to 6
    // append the text of the current errno, here ENOENT.
    for (const Case &c : cases) {
        AVF_error = c.code;
        errno = ENOENT;
        EXPECT_STREQ(AVF_errorText(), c.text) << c.code;
    }
}

TEST(AviWriter, ErrorCodeSurvivesSuccess)
{
    ScratchDir dir;
    AVF_error = 0;
    EXPECT_EQ(AVF_openOutput(dir.file("no/such.avi").c_str()), nullptr);
    AVF_FILE *f = AVF_openOutput(dir.file("ok.avi").c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(AVF_addVideoFrame(f, kFrame.data(), 10), 0);
    EXPECT_EQ(AVF_close(f), 0);
    // Successful calls leave the last failure's code in AVF_error.
    EXPECT_EQ(AVF_error, AVF_ERR_OPEN);
}

TEST(AviWriter, LogErrorWritesSystemReasonEvenWithLoggingOff)
{
    struct Case {
        int code;
        std::string expected;
    } cases[] = {
        {AVF_ERR_OPEN, "REASON: Permission denied\n"},
        {AVF_ERR_CLOSE, "REASON: Permission denied\n"},
        {AVF_ERR_SIZE_LIMIT, ""},
        {AVF_ERR_NEED_INDEX, ""},
    };
    for (const Case &c : cases) {
        AVF_error = c.code;
        testing::internal::CaptureStderr();
        // Set after the capture starts, as starting it makes system calls that can change errno.
        errno = EACCES;
        AVF_logError("could not open");
        // Only the system failures (open and close here) print the errno reason to stderr; the
        // size limit and the missing index print nothing.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected) << c.code;
    }
}

} // namespace
