// Byte layout of the files the writer produces: header, stream lists, JUNK filler,
// "movi" list head and index, checked offset by offset.
#include "formats/avi.h"

#include "avi_test_util.h"

#include <cmath>
#include <csignal>
#include <functional>
#include <sys/resource.h>

namespace {

// One expected little-endian value at a file offset. Width 2 reads 16 bits, and any other width
// reads 32.
struct Field {
    size_t offset;
    uint32_t value;
    int width = 4;
};

struct LayoutCase {
    const char *name;
    std::function<void(AVF_FILE *)> fill;
    std::vector<Field> fields;
    // True when the file must carry a second strl list, for audio.
    bool audioList;
};

// 705600 bytes is 4 seconds of 16-bit stereo at 44100 Hz (176400 bytes per second). The video
// frames use only its first 101 + i bytes.
const Bytes kData(705600, 0x33);

void frames(AVF_FILE *f, int count, double fps)
{
    AVF_setVideoFormat(f, 64, 48, fps, "MJPG");
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(AVF_addVideoFrame(f, kData.data(), 101 + i), 0);
}

// What every file holds whatever its content; E is found by walking the chunks.
void checkCommon(const Bytes &b, bool audioList, int frameCount)
{
    // The hdrl list ends at 220 with video only. The audio strl adds 8 + 100 bytes, which moves
    // the end to 328.
    size_t listEnd = audioList ? 328 : 220;
    EXPECT_EQ(tagAt(b, 0), "RIFF");
    EXPECT_EQ(tagAt(b, 8), "AVI ");
    EXPECT_EQ(tagAt(b, 12), "LIST");
    EXPECT_EQ(le32At(b, 16), listEnd - 20);
    EXPECT_EQ(tagAt(b, 20), "hdrl");
    EXPECT_EQ(tagAt(b, 24), "avih");
    EXPECT_EQ(le32At(b, 28), 56u);
    EXPECT_EQ(le32At(b, 36), 10000000u);
    EXPECT_EQ(le32At(b, 48), (uint32_t)frameCount);
    EXPECT_EQ(le32At(b, 56), audioList ? 2u : 1u);
    EXPECT_EQ(le32At(b, 64), 64u);
    EXPECT_EQ(le32At(b, 68), 48u);
    EXPECT_EQ(tagAt(b, 88), "LIST");
    EXPECT_EQ(le32At(b, 92), 124u);
    EXPECT_EQ(tagAt(b, 96), "strl");
    EXPECT_EQ(tagAt(b, 100), "strh");
    EXPECT_EQ(le32At(b, 104), 64u);
    EXPECT_EQ(tagAt(b, 108), "vids");
    EXPECT_EQ(tagAt(b, 112), "MJPG");
    // The microseconds-per-frame value at 32 must be repeated in the video strh at 128. For
    // example, 25 fps gives 1000000 / 25 = 40000.
    EXPECT_EQ(le32At(b, 128), le32At(b, 32));
    EXPECT_EQ(le32At(b, 132), 1000000u);
    EXPECT_EQ(le32At(b, 140), (uint32_t)frameCount);
    EXPECT_EQ(le32At(b, 148), 0xFFFFFFFFu);
    EXPECT_EQ(tagAt(b, 172), "strf");
    EXPECT_EQ(le32At(b, 176), 40u);
    EXPECT_EQ(le32At(b, 180), 40u);
    EXPECT_EQ(le32At(b, 184), 64u);
    EXPECT_EQ(le32At(b, 188), 48u);
    EXPECT_EQ(le16At(b, 192), 1u);
    EXPECT_EQ(le16At(b, 194), 24u);
    EXPECT_EQ(tagAt(b, 196), "MJPG");
    EXPECT_EQ(le32At(b, 200), 64u * 48);
    if (audioList) {
        EXPECT_EQ(tagAt(b, 220), "LIST");
        EXPECT_EQ(le32At(b, 224), 100u);
        EXPECT_EQ(tagAt(b, 228), "strl");
        EXPECT_EQ(tagAt(b, 232), "strh");
        EXPECT_EQ(le32At(b, 236), 64u);
        EXPECT_EQ(tagAt(b, 240), "auds");
        EXPECT_EQ(le32At(b, 244), 0u);
        EXPECT_EQ(le32At(b, 280), 0xFFFFFFFFu);
        EXPECT_EQ(tagAt(b, 304), "strf");
        EXPECT_EQ(le32At(b, 308), 16u);
    }
    EXPECT_EQ(tagAt(b, listEnd), "JUNK");
    // JUNK fills the gap so that the "movi" LIST always starts at 2036. Its size is 2028 -
    // listEnd, for example 1808 for video only and 1700 with audio. All its bytes must be zero.
    EXPECT_EQ(le32At(b, listEnd + 4), 2028 - listEnd);
    for (size_t i = listEnd + 8; i < 2036; ++i)
        ASSERT_EQ(b[i], 0) << i;
    EXPECT_EQ(tagAt(b, 2036), "LIST");
    EXPECT_EQ(tagAt(b, 2044), "movi");

    // Walks the chunks from 2048, just past the "movi" tag. Each step is an 8-byte header plus the
    // size plus one pad byte if the size is odd, and the walk stops at idx1 or the end of the
    // file. The movi size counts from the tag at 2044.
    size_t end = 2048;
    while (end + 8 <= b.size() && tagAt(b, end) != "idx1")
        end += 8 + le32At(b, end + 4) + (le32At(b, end + 4) & 1);
    EXPECT_EQ(le32At(b, 2040), end - 2044);
    // Bit 0x10 at offset 44 marks that an index is present. Without it, the file ends after movi
    // and there is nothing more to check.
    if ((le32At(b, 44) & 0x10) == 0)
        return;
    ASSERT_EQ(tagAt(b, end), "idx1");
    // idx1 entries are 16 bytes each: tag, flags, absolute offset and size.
    size_t entries = le32At(b, end + 4) / 16;
    EXPECT_EQ(b.size(), end + 8 + 16 * entries);
    EXPECT_EQ(le32At(b, 4), b.size() - 8);
    size_t chunk = 2048;
    for (size_t i = 0; i < entries; ++i) {
        size_t e = end + 8 + 16 * i;
        std::string tag = tagAt(b, e);
        // Only "00db" video entries carry flag 0x10.
        EXPECT_EQ(le32At(b, e + 4), tag == "00db" ? 0x10u : 0u);
        // An offset behind the walk position belongs to a repeated frame pointing at an earlier
        // chunk. Any other offset must be exactly the next chunk in order.
        if (le32At(b, e + 8) >= chunk) { // not a repeat
            EXPECT_EQ(le32At(b, e + 8), chunk);
            EXPECT_EQ(tagAt(b, chunk), tag);
            chunk += 8 + le32At(b, chunk + 4) + (le32At(b, chunk + 4) & 1);
        }
        EXPECT_EQ(le32At(b, e + 12), le32At(b, le32At(b, e + 8) + 4));
    }
    // Every chunk in movi must have been indexed, in file order.
    EXPECT_EQ(chunk, end);
}

// In the first case, a video-only hdrl gives a LIST size of 200 and a JUNK size of 1808. Rates
// outside what the header can hold, including NaN, infinity and negative rates, are expected to
// write 0 for the frame time.
const LayoutCase kCases[] = {
    {"100 frames at 25 fps",
     [](AVF_FILE *f) { frames(f, 100, 25.0); },
     {{32, 40000}, {128, 40000}, {44, 0x10010}, {56, 1}, {16, 200}, {224, 1808}},
     false},
    {"repeated frame requires index",
     [](AVF_FILE *f) {
         frames(f, 3, 25.0);
         // Three chunks are written but the header counts 4 frames, and the index must be present.
         AVF_repeatFrame(f);
     },
     {{44, 0x10030}, {48, 4}},
     false},
    {"29.97 fps rounds", [](AVF_FILE *f) { frames(f, 1, 29.97); }, {{32, 33367}, {128, 33367}}, false},
    {"fps below 0.001", [](AVF_FILE *f) { frames(f, 1, 0.0005); }, {{32, 0}, {128, 0}}, false},
    // The bounds of a rate the header holds, and rates beyond them written as 0
    // rather than converted out of range.
    {"fps 0.001 lasts 1000 s", [](AVF_FILE *f) { frames(f, 1, 0.001); }, {{32, 1000000000}, {128, 1000000000}}, false},
    {"fps 2000000 lasts 1 us", [](AVF_FILE *f) { frames(f, 1, 2000000.0); }, {{32, 1}, {128, 1}}, false},
    {"fps 2000001 is under a microsecond", [](AVF_FILE *f) { frames(f, 1, 2000001.0); }, {{32, 0}, {128, 0}}, false},
    {"fps 0xFFFFFFFF", [](AVF_FILE *f) { frames(f, 1, 4294967295.0); }, {{32, 0}, {128, 0}}, false},
    {"fps 1 / 0xFFFFFFFF", [](AVF_FILE *f) { frames(f, 1, 1.0 / 4294967295.0); }, {{32, 0}, {128, 0}}, false},
    {"fps infinite", [](AVF_FILE *f) { frames(f, 1, HUGE_VAL); }, {{32, 0}, {128, 0}}, false},
    {"fps not a number", [](AVF_FILE *f) { frames(f, 1, std::nan("")); }, {{32, 0}, {128, 0}}, false},
    {"fps negative", [](AVF_FILE *f) { frames(f, 1, -25.0); }, {{32, 0}, {128, 0}}, false},
    {"stereo 16-bit audio",
     [](AVF_FILE *f) {
         frames(f, 2, 25.0);
         AVF_setAudioFormat(f, 2, 44100, 16, 1);
         // 705600 bytes at 176400 bytes per second with a block align of 4. The audio strl shifts
         // JUNK to 332, and its size to 1700.
         ASSERT_EQ(AVF_addAudioData(f, kData.data(), 705600), 0);
     },
     {{260, 4}, {284, 4}, {264, 176400}, {320, 176400}, {272, 176400}, {324, 4, 2}, {56, 2}, {16, 308},
      {312, 1, 2}, {314, 2, 2}, {316, 44100}, {326, 16, 2}, {332, 1700}},
     true},
    {"mono 8-bit audio of odd length",
     [](AVF_FILE *f) {
         frames(f, 1, 25.0);
         AVF_setAudioFormat(f, 1, 22050, 8, 1);
         // 1001 bytes has an odd length, so the chunk needs padding. Mono 8-bit gives a block
         // align of 1.
         ASSERT_EQ(AVF_addAudioData(f, kData.data(), 1001), 0);
     },
     {{260, 1}, {284, 1}, {264, 22050}, {272, 1001}, {324, 1, 2}, {314, 1, 2}, {326, 8, 2}},
     true},
    {"zero bits gives sample size 1",
     [](AVF_FILE *f) {
         frames(f, 1, 25.0);
         // Zero bits still has to give a sample size of 1, not 0.
         AVF_setAudioFormat(f, 2, 8000, 0, 1);
         ASSERT_EQ(AVF_addAudioData(f, kData.data(), 10), 0);
     },
     {{260, 1}, {284, 1}, {324, 1, 2}, {272, 10}, {264, 8000}},
     true},
    {"audio format without audio bytes",
     [](AVF_FILE *f) {
         frames(f, 1, 25.0);
         // A format with no audio bytes writes no audio list, so the stream count stays 1 and the
         // hdrl size stays 200.
         AVF_setAudioFormat(f, 2, 44100, 16, 1);
     },
     {{56, 1}, {16, 200}},
     false},
    {"no chunk at all",
     [](AVF_FILE *f) { AVF_setVideoFormat(f, 64, 48, 25.0, "MJPG"); },
     {{2040, 4}, {2052, 0}, {4, 2048}, {44, 0x10010}},
     false},
};

TEST(AviLayout, HeaderAndIndexOffsetByOffset)
{
    for (const LayoutCase &c : kCases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        std::string path = dir.file("out.avi");
        AVF_FILE *f = AVF_openOutput(path.c_str());
        ASSERT_NE(f, nullptr);
        c.fill(f);
        // The frame count is taken before AVF_close, and f is not used after the close.
        int frameCount = f->videoFrames;
        ASSERT_EQ(AVF_close(f), 0);
        Bytes b = readFile(path);
        // The smallest possible file is the movi head ending at 2048 plus an empty idx1 header,
        // which is 2056 bytes.
        ASSERT_GE(b.size(), 2056u);
        for (const Field &field : c.fields)
            EXPECT_EQ(field.width == 2 ? le16At(b, field.offset) : le32At(b, field.offset), field.value)
                << "offset " << field.offset;
        checkCommon(b, c.audioList, frameCount);
    }
}

TEST(AviLayout, IndexWriteFailureStillWritesHeader)
{
    ScratchDir dir;
    std::string path = dir.file("noindex.avi");
    AVF_FILE *f = AVF_openOutput(path.c_str());
    ASSERT_NE(f, nullptr);
    frames(f, 3, 25.0);
    const int end = f->filePos;
    // The file size limit is set to the current position so that writing idx1 fails. SIGXFSZ is
    // ignored so the write returns an error instead of ending the process. The limit is restored
    // straight after the close, before any assertion can return early.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved, limit;
    getrlimit(RLIMIT_FSIZE, &saved);
    limit = saved;
    limit.rlim_cur = (rlim_t)end;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    // Cleared so that the check below sees only the error set by this close.
    AVF_error = 0;
    int result = AVF_close(f);
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(AVF_error, AVF_ERR_WRITE_INDEX);

    Bytes b = readFile(path);
    ASSERT_EQ(b.size(), (size_t)end);
    // The index bit is cleared, but the RIFF and movi sizes are still patched to match the shorter
    // file.
    EXPECT_EQ(le32At(b, 44), 0x10000u);
    EXPECT_EQ(le32At(b, 4), (uint32_t)end - 8);
    EXPECT_EQ(le32At(b, 2040), (uint32_t)end - 2044);
    checkCommon(b, false, 3);
}

} // namespace
