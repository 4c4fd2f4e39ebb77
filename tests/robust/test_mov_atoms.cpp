// MOV files whose atoms do not hold together never reach libquicktime, which trusts
// their counts and sizes (it allocates gigabytes, reads through null tables, loops):
// the converter refuses each with "Problem opening input file.".
#include "robust_fixtures.h"

#include "engine/mov_atoms.h"

using namespace kvrobust;

namespace {

void putBe32(std::vector<unsigned char> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// An edit of the first atom of a type: at is the offset of its size field.
struct Edit {
    const char *name;
    const char *atom;
    std::function<void(std::vector<unsigned char> &, size_t at)> apply;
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
};

TEST(MovAtoms, BrokenTablesAreRefusedBeforeLibquicktime)
{
    TempDir dir;
    const std::string good = dir.file("good.mov"), out = dir.file("out.avi");
    // Video only, so that the first atom of each type is the video track's.
    makeMedia(videoSource("16x16", "25", 0.2), "-c:v mjpeg -f mov", good);
    std::string why;
    ASSERT_TRUE(CVT_movAtomsSane(good.c_str(), &why)) << why;
    const std::vector<unsigned char> bytes = readBytes(good);
    CVT_Process().InitAudio();
    for (const Edit &e : kEdits) {
        SCOPED_TRACE(e.name);
        std::vector<unsigned char> b = bytes;
        const size_t type = findTag(b, e.atom);
        ASSERT_NE(type, std::string::npos);
        e.apply(b, type - 4);
        const std::string in = dir.file("bad.mov");
        writeBytes(in, b);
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
        writeBytes(dir.file("cut.mov"), tail);
        EXPECT_TRUE(CVT_movAtomsSane(dir.file("cut.mov").c_str(), &why)) << why;
    }
    CVT_Process().CloseAudio();
}

} // namespace
