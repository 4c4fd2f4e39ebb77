// MOV files whose atoms do not hold together never reach libquicktime, which trusts
// their counts and sizes (it allocates gigabytes, reads through null tables, loops):
// the converter refuses each with "Problem opening input file.".
#include "../robust/robust_fixtures.h"

#include "formats/mov_atoms.h"
#include "engine/mov_probe.h"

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
         putBe32(b, at + 16, 0x7FFFFFF0);
     }},
    {"constant sample size beyond the file", "stsz", [](auto &b, size_t at) { putBe32(b, at + 12, 0xFFFF0000); }},
    {"chunk table count beyond its atom", "stco", [](auto &b, size_t at) { putBe32(b, at + 12, 0x40000000); }},
    {"chunk offset beyond the file", "stco", [](auto &b, size_t at) { putBe32(b, at + 16, 0x7FFFFFFF); }},
    {"first chunk not 1", "stsc", [](auto &b, size_t at) { putBe32(b, at + 16, 7); }},
    {"no samples per chunk", "stsc", [](auto &b, size_t at) { putBe32(b, at + 20, 0); }},
    {"more samples than sizes", "stts", [](auto &b, size_t at) { putBe32(b, at + 16, 1000); }},
    {"no sample descriptions", "stsd", [](auto &b, size_t at) { putBe32(b, at + 12, 0); }},
    // The video description's first extension atom claims 1.6 GB.
    {"description extension beyond its entry", "stsd", [](auto &b, size_t at) { putBe32(b, at + 16 + 86, 0x636b7469); }},
    {"media time scale 0", "mdhd", [](auto &b, size_t at) { putBe32(b, at + 20, 0); }},
    {"track without handler", "hdlr", [](auto &b, size_t at) { std::memcpy(&b[at + 4], "-hdl", 4); }},
    {"no track", "trak", [](auto &b, size_t at) { std::memcpy(&b[at + 4], "9rak", 4); }},
    {"no movie atom", "moov", [](auto &b, size_t at) { std::memcpy(&b[at + 4], "free", 4); }},
    {"atom beyond its parent", "mdia", [](auto &b, size_t at) { putBe32(b, at, 0x00100000); }},
    {"reference beyond its parent", "dref", [](auto &b, size_t at) { putBe32(b, at + 16, 484); }},
    {"compressed movie header", "mvhd", [](auto &b, size_t at) { std::memcpy(&b[at + 4], "cmov", 4); }},
    // libquicktime runs a nested atom of size 0 on into the atoms after its parent.
    {"nested atom of size 0", "stbl", [](auto &b, size_t at) { putBe32(b, at, 0); }},
    // The data information turned into a second sample table ahead of the real one.
    {"repeated sample table", "dinf", [](auto &b, size_t at) { std::memcpy(&b[at + 4], "stbl", 4); }},
    {"repeated media header", "hdlr", [](auto &b, size_t at) { std::memcpy(&b[at + 4], "mdhd", 4); }},
    {"no data reference in its count", "dref", [](auto &b, size_t at) { putBe32(b, at + 12, 0); }},
    {"more data references counted than held", "dref", [](auto &b, size_t at) { putBe32(b, at + 12, 2); }},
    // libquicktime takes the kind from vmhd/smhd, our check from the handler.
    {"video handler without video media header", "vmhd", [](auto &b, size_t at) { std::memcpy(&b[at + 4], "xmhd", 4); }},
    {"video handler with sound media header", "vmhd", [](auto &b, size_t at) { std::memcpy(&b[at + 4], "smhd", 4); }},
    // The data handler turned into a base media header beside the video one.
    {"second media information header", "hdlr", [](auto &b, size_t at) { std::memcpy(&b[at + 4], "gmhd", 4); }, 1},
    // Width and height of the video description (its entry starts 16 bytes in).
    {"frame size beyond the bound", "stsd", [](auto &b, size_t at) { putBe32(b, at + 16 + 32, 0xF457FDFE); }},
    // The first frame's APP0 segment length (just before "JFIF") claims 65 kB.
    {"JPEG header segment past the first frame", "JFIF", [](auto &b, size_t at) { b[at + 2] = 0xFF; }},
    // With no data reference libquicktime never finishes opening.
    {"no data reference", "dref", [](auto &b, size_t at) { std::memcpy(&b[at + 4], "xref", 4); }},
    // Channels and bits of the sound description (the second one).
    {"sound channels beyond the bound", "stsd", [](auto &b, size_t at) { putBe32(b, at + 16 + 24, 0x73740010); }, 1, true},
    {"sample bits beyond the bound", "stsd", [](auto &b, size_t at) { putBe32(b, at + 16 + 24, 0x0001737a); }, 1, true},
    // The channel layout's count of descriptions: libquicktime allocates 20 bytes each.
    {"channel layout count beyond its atom", "chan", [](auto &b, size_t at) { putBe32(b, at + 8 + 12, 0x40000000); }, 0, true},
};

TEST(MovAtoms, BrokenTablesAreRefusedBeforeLibquicktime)
{
    ScratchDir dir;
    const std::string good = dir.file("good.mov"), sound = dir.file("sound.mov"), out = dir.file("out.avi");
    // Video only, so that the first atom of each type is the video track's.
    makeMedia(videoSource("16x16", "25", 0.2), "-c:v mjpeg -f mov", good);
    makeMedia(videoSource("16x16", "25", 0.2) + " " + audioSource(8000, 0.2), "-c:v mjpeg -c:a pcm_s16be -ac 1 -f mov",
              sound);
    std::string why;
    ASSERT_TRUE(CVT_movAtomsSane(good.c_str(), &why)) << why;
    ASSERT_TRUE(CVT_movAtomsSane(sound.c_str(), &why)) << why;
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
        EXPECT_FALSE(CVT_movAtomsSane(in.c_str(), &why));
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
        EXPECT_TRUE(CVT_movAtomsSane(dir.file("cut.mov").c_str(), &why)) << why;
    }
    CVT_Process().CloseAudio();
}

} // namespace

namespace {

// Files that ffmpeg writes with Motion-JPEG video pass the check, whatever else they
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
        EXPECT_TRUE(CVT_movAtomsSane(in.c_str(), &why)) << why;
        const Outcome o = convertLikeTheWorker(in, out, CVT_INPUT_MOV);
        EXPECT_TRUE(o.converted) << o.errorText;
        std::remove(out.c_str());
    }
    CVT_Process().CloseAudio();
}

} // namespace

// Files that pass the atom check and still crash libquicktime while it opens them: the
// probe's child takes the crash, and the converter refuses the file.
TEST(MovAtoms, FilesThatCrashLibquicktimeAreRefusedByTheProbe)
{
    const char *kCrashers[] = {"crash-856f26e81c4497e1db4258e96631ded46a5c1332",
                               "crash-9a994030fc2b7bbbd07e864cb495093b24d940a7"};
    ScratchDir dir;
    const std::string out = dir.file("out.avi");
    CVT_Process().InitAudio();
    for (const char *name : kCrashers) {
        SCOPED_TRACE(name);
        const std::string in = std::string(KV_SOURCE_DIR) + "/fuzz/regressions/fuzz_mov_input/" + name;
        ASSERT_TRUE(exists(in));
        std::string why;
        EXPECT_FALSE(CVT_movProbe(in.c_str(), &why));
        EXPECT_FALSE(why.empty());
        const Outcome o = convertLikeTheWorker(in, out, CVT_INPUT_MOV);
        EXPECT_FALSE(o.converted);
        EXPECT_EQ(o.errorText, "Problem opening input file.");
        EXPECT_FALSE(exists(out));
    }
}
