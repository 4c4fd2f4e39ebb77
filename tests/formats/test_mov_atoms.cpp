// MOV files whose atoms do not hold together, or whose counts would make the reader
// hold more than the file could need, are refused before any demuxing with "Problem
// opening input file."; files the walk reads still convert.
#include "../robust/robust_fixtures.h"

#include "formats/mov_atoms.h"

using namespace kvrobust;

namespace {

void putBe32(std::vector<unsigned char> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// An edit of the nth (from 0) atom of a type: at is the offset of its size field. The
// edited file has video only, or video then mono "twos" sound when `sound` is set.
struct Edit {
    const char *name;
    const char *atom;
    std::function<void(std::vector<unsigned char> &, size_t at)> apply;
    int nth = 0;
    bool sound = false;
};

const Edit kEdits[] = {
    {"sample size count beyond its atom", "stsz", [](auto &b, size_t at) {
         putBe32(b, at + 12, 0);
         putBe32(b, at + 16, 0x40000000);
     }},
    {"constant size for more samples than the file holds", "stsz", [](auto &b, size_t at) { putBe32(b, at + 16, 0x05000000); }},
    {"sound samples beyond the bound", "stts", [](auto &b, size_t at) { putBe32(b, at + 16, 0x7FFFFFFF); }, 1, true},
    {"chunk table count beyond its atom", "stco", [](auto &b, size_t at) { putBe32(b, at + 12, 0x0FFFFFFF); }},
    {"sample-to-chunk count beyond its atom", "stsc", [](auto &b, size_t at) { putBe32(b, at + 12, 0x00FFFFFF); }},
    {"data reference count beyond its atom", "dref", [](auto &b, size_t at) { putBe32(b, at + 12, 0x01000000); }},
    {"edit list count beyond its atom", "elst", [](auto &b, size_t at) { putBe32(b, at + 12, 0x10000000); }},
    {"more samples than the file can hold", "stts", [](auto &b, size_t at) { putBe32(b, at + 16, 1000000); }},
    {"no sample descriptions", "stsd", [](auto &b, size_t at) { putBe32(b, at + 12, 0); }},
    {"no track", "trak", [](auto &b, size_t at) { std::memcpy(&b[at + 4], "9rak", 4); }},
    {"no movie atom", "moov", [](auto &b, size_t at) { std::memcpy(&b[at + 4], "free", 4); }},
    {"atom beyond its parent", "mdia", [](auto &b, size_t at) { putBe32(b, at, 0x00100000); }},
    {"compressed movie header", "mvhd", [](auto &b, size_t at) { std::memcpy(&b[at + 4], "cmov", 4); }},
};

TEST(MovAtoms, BrokenTablesAreRefusedBeforeTheDemuxer)
{
    ScratchDir dir;
    const std::string good = dir.file("good.mov"), sound = dir.file("sound.mov"), out = dir.file("out.avi");
    // Video only, so that the first atom of each type is the video track's.
    makeMedia(videoSource("16x16", "25", 0.2), "-c:v mjpeg -f mov", good);
    makeMedia(videoSource("16x16", "25", 0.2) + " " + audioSource(8000, 0.2), "-c:v mjpeg -c:a pcm_s16be -ac 1 -f mov",
              sound);
    std::string why;
    MOV_Movie movie;
    ASSERT_TRUE(MOV_readMovie(good.c_str(), &movie, &why)) << why;
    ASSERT_TRUE(MOV_readMovie(sound.c_str(), &movie, &why)) << why;
    const std::vector<unsigned char> bytes = readFile(good), soundBytes = readFile(sound);
    CVT_Process().InitAudio();
    for (const Edit &e : kEdits) {
        SCOPED_TRACE(e.name);
        std::vector<unsigned char> b = e.sound ? soundBytes : bytes;
        size_t type = findTag(b, e.atom);
        for (int n = 0; n < e.nth && type != std::string::npos; ++n)
            type = findTag(b, e.atom, type + 4);
        ASSERT_NE(type, std::string::npos);
        e.apply(b, type - 4);
        const std::string in = dir.file("bad.mov");
        writeFile(in, b);
        why.clear();
        EXPECT_FALSE(MOV_readMovie(in.c_str(), &movie, &why));
        EXPECT_FALSE(why.empty() && e.atom != std::string("moov"));
        const Outcome o = convertLikeTheWorker(in, out, CVT_INPUT_MOV);
        EXPECT_FALSE(o.converted);
        EXPECT_EQ(o.errorText, "Problem opening input file.");
        EXPECT_FALSE(exists(out));
    }
    // Media data cut short at the end of the file stays acceptable.
    std::vector<unsigned char> tail = bytes;
    const size_t mdat = findTag(tail, "mdat") - 4;
    const size_t moov = findTag(tail, "moov") - 4;
    if (moov < mdat) {
        tail.resize(tail.size() - 10);
        writeFile(dir.file("cut.mov"), tail);
        EXPECT_TRUE(MOV_readMovie(dir.file("cut.mov").c_str(), &movie, &why)) << why;
    }
    CVT_Process().CloseAudio();
}

} // namespace

namespace {

// Files that ffmpeg writes with Motion-JPEG video pass the walk, whatever else they
// hold, and still convert.
struct Accepted {
    const char *name;
    const char *sources; // beyond the 0.3 s of video
    const char *args;
};

const Accepted kAccepted[] = {
    {"twos 16-bit mono", "-f lavfi -i sine=d=0.3:sample_rate=22050", "-c:v mjpeg -c:a pcm_s16be -ac 1"},
    {"raw 8-bit mono", "-f lavfi -i sine=d=0.3:sample_rate=11025", "-c:v mjpeg -c:a pcm_u8 -ac 1"},
    {"mjpa tag at an odd size", "", "-c:v mjpeg -tag:v mjpa -s 17x13"},
    {"stereo twos", "-f lavfi -i sine=d=0.3", "-c:v mjpeg -c:a pcm_s16be -ac 2"},
    {"24-bit sound", "-f lavfi -i sine=d=0.3", "-c:v mjpeg -c:a pcm_s24be -ac 1"},
    {"compressed sound", "-f lavfi -i sine=d=0.3", "-c:v mjpeg -c:a aac -ac 1"},
    {"two sound tracks and a time code",
     "-f lavfi -i sine=d=0.3 -f lavfi -i sine=d=0.3:frequency=880",
     "-map 0 -map 1 -map 2 -c:v mjpeg -c:a pcm_s16be -ac 1 -timecode 00:00:01:00"},
    {"two video tracks", "-f lavfi -i testsrc=size=8x8:rate=5:d=0.3", "-map 0 -map 1 -c:v mjpeg"},
    {"index at the front", "-f lavfi -i sine=d=0.3", "-c:v mjpeg -c:a pcm_s16be -ac 1 -movflags +faststart"},
};

TEST(MovAtoms, FilesFfmpegWritesStillConvert)
{
    ScratchDir dir;
    const std::string out = dir.file("out.avi");
    CVT_Process().InitAudio();
    for (const Accepted &a : kAccepted) {
        SCOPED_TRACE(a.name);
        const std::string in = dir.file("in.mov");
        makeMedia(videoSource("16x16", "10", 0.3) + " " + a.sources, std::string(a.args) + " -f mov", in);
        std::string why;
        MOV_Movie movie;
        EXPECT_TRUE(MOV_readMovie(in.c_str(), &movie, &why)) << why;
        const Outcome o = convertLikeTheWorker(in, out, CVT_INPUT_MOV);
        EXPECT_TRUE(o.converted) << o.errorText;
        std::remove(out.c_str());
    }
    CVT_Process().CloseAudio();
}

} // namespace
