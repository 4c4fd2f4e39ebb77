// The bounded RIFF chunk reader that every RIFF walk shares: a header must fit where it
// stands; a size past the parent or the file is cut to what is held there.
#include "formats/riff_reader.h"

#include "avi_test_util.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// Writes v little-endian into four bytes at `at` of a copy of r and returns the copy, so a size
// field (a chunk's offset + 4) can be overwritten after the chunk is built, e.g. 0xFFFFFFFF at 4
// makes a 10-byte "data" chunk claim far more than the file holds.
Riff set32(Riff r, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        r.bytes[at + i] = (unsigned char)(v >> (8 * i));
    return r;
}

// One riff_readChunk call and its expected chunk: declared is the header's size, size the part
// held inside the bound, span size plus the pad byte when that byte is held, next the offset just
// past the declared chunk and its pad.
struct Step {
    const char *name;
    Bytes bytes;
    uint64_t pos, end; // end 0: the source's size
    bool found;
    uint32_t declared, size;
    uint64_t span, next;
    bool cut;
};

TEST(RiffReader, OneChunkAtAPosition)
{
    // "abcd" takes 8 + 6 = 14 bytes; "odd " takes 8 + 3 + 1 pad = 12, so it starts at 14 and the
    // whole is 26 bytes.
    const Riff two = Riff().chunk("abcd", Bytes(6, 1)).chunk("odd ", Bytes(3, 2)); // 14 + 12 bytes
    const Riff lying = set32(Riff().chunk("data", Bytes(10, 3)), 4, 0xFFFFFFFFu);
    // next always follows the declared size, not the cut one. For "past the file's end", 0 + 8 +
    // 0xFFFFFFFF + 1 pad = 0x100000008, while size and span stop at the 10 bytes held. A missing
    // pad byte alone shortens span to 3 without setting cut.
    const Step steps[] = {
        {"whole chunk", two.bytes, 0, 0, true, 6, 6, 6, 14, false},
        {"odd chunk with its pad byte", two.bytes, 14, 0, true, 3, 3, 4, 26, false},
        {"odd chunk whose pad byte the file lacks", Bytes(two.bytes.begin(), two.bytes.end() - 1), 14, 0, true, 3,
         3, 3, 26, false},
        {"zero size", Riff().chunk("zero", {}).bytes, 0, 0, true, 0, 0, 0, 8, false},
        {"past the file's end", lying.bytes, 0, 0, true, 0xFFFFFFFFu, 10, 10, 0x100000008ull, true},
        {"past its parent, inside the file", two.bytes, 0, 10, true, 6, 2, 2, 14, true},
        {"parent beyond the file counts as the file", two.bytes, 14, 1000, true, 3, 3, 4, 26, false},
        {"header that does not fit the file", Bytes(two.bytes.begin(), two.bytes.begin() + 7), 0, 0, false},
        {"header that does not fit its parent", two.bytes, 0, 7, false},
        {"header at the very end", two.bytes, 26, 0, false},
        {"position past the end", two.bytes, 40, 0, false},
        {"empty source", {}, 0, 0, false},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        const RiffSource source = riff_memorySource(s.bytes.data(), s.bytes.size());
        RiffChunk c;
        // An end of 0 in the table means the whole source. A chunk is found only when its 8-byte
        // header lies wholly before the bound, which an end of 7 or a position of 26 or 40 fails.
        ASSERT_EQ(riff_readChunk(source, s.pos, s.end ? s.end : source.size, c), s.found);
        if (!s.found)
            continue;
        EXPECT_EQ(c.offset, s.pos);
        EXPECT_EQ(c.data, s.pos + 8);
        EXPECT_EQ(c.declared, s.declared);
        EXPECT_EQ(c.size, s.size);
        EXPECT_EQ(c.span, s.span);
        EXPECT_EQ(c.next, s.next);
        EXPECT_EQ(c.cut, s.cut);
        // None of these tags is "RIFF" or "LIST", so none carries a form type.
        EXPECT_FALSE(c.hasType);
    }
}

// Walks every chunk, into lists, as the callers do; "TAG@offset:size" each.
std::string walk(const RiffSource &source, uint64_t begin, uint64_t end)
{
    std::string seen;
    RiffChunk c;
    // A cut chunk's next lies past end, so the following riff_readChunk fails and the loop stops
    // there.
    for (uint64_t pos = begin; riff_readChunk(source, pos, end, c); pos = c.next) {
        seen += std::string((const char *)c.tag, 4) + "@" + std::to_string(c.offset) + ":" + std::to_string(c.size) +
                (c.cut ? "cut" : "") + " ";
        // Only a chunk with a form type is entered, between riff_childrenBegin and
        // riff_childrenEnd, so each level's walk stays inside its parent.
        if (c.hasType)
            seen += "[" + std::string((const char *)c.type, 4) + " " +
                    walk(source, riff_childrenBegin(c), riff_childrenEnd(c)) + "] ";
    }
    return seen;
}

TEST(RiffReader, NestedListsAreBoundedByTheirParents)
{
    Riff inner;
    inner.chunk("strh", Bytes(4, 1)).chunk("strf", Bytes(2, 2));
    Riff hdrl;
    hdrl.chunk("avih", Bytes(2, 0)).list("strl", inner);
    Riff body;
    body.tag("RIFF").u32(0).tag("AVI ").list("hdrl", hdrl).chunk("junk", Bytes(1, 9));
    // The RIFF size becomes the form's total less its header: 12 + 56 for "hdrl" + 10 for "junk"
    // (1 byte plus pad) = 78, less 8 = 70.
    body = set32(body, 4, (uint32_t)body.size() - 8);
    const RiffSource source = riff_memorySource(body.bytes.data(), body.size());
    EXPECT_EQ(walk(source, 0, source.size),
              "RIFF@0:70 [AVI  LIST@12:48 [hdrl avih@24:2 LIST@34:26 [strl strh@46:4 strf@58:2 ] ] "
              "junk@68:1 ] ");

    // "strh" claims 40 bytes: cut at its list's end, and the list's walk ends there,
    // while the walk outside goes on at the next chunk of the form.
    Riff longStrh = set32(body, 50, 40);
    // Offset 50 is the size field of "strh" at 46. Its data starts at 54 and "strl" ends at 34 + 8
    // + 26 = 68, so it is cut to 14, and its next of 94 ends the walk of "strl". "hdrl" then ends
    // at 68, and the form's walk reaches "junk" at 68.
    const RiffSource s2 = riff_memorySource(longStrh.bytes.data(), longStrh.size());
    EXPECT_EQ(walk(s2, 0, s2.size),
              "RIFF@0:70 [AVI  LIST@12:48 [hdrl avih@24:2 LIST@34:26 [strl strh@46:14cut ] ] "
              "junk@68:1 ] ");

    // A list too short for its type has no children, and a list cut by the file's end
    // keeps the chunks the file holds.
    Riff shortList;
    // Two bytes of body cannot hold a four-byte form type, so this "LIST" is read as a plain
    // chunk.
    shortList.tag("LIST").u32(2).u16(0);
    const RiffSource s3 = riff_memorySource(shortList.bytes.data(), shortList.size());
    EXPECT_EQ(walk(s3, 0, s3.size), "LIST@0:2 ");
    // At 54 bytes, each enclosing chunk keeps only what lies before 54 (RIFF 46, hdrl 34, strl
    // 12), and the header of "strh" fits with no data after it.
    Bytes cut(body.bytes.begin(), body.bytes.begin() + 54);
    const RiffSource s4 = riff_memorySource(cut.data(), cut.size());
    EXPECT_EQ(walk(s4, 0, s4.size),
              "RIFF@0:46cut [AVI  LIST@12:34cut [hdrl avih@24:2 LIST@34:12cut [strl strh@46:0cut ] ] ] ");
}

TEST(RiffReader, LittleEndianLoadsAndTags)
{
    const unsigned char b[8] = {0x44, 0x33, 0x22, 0x11, 'L', 'i', 'S', 't'};
    EXPECT_EQ(riff_get32(b), 0x11223344u);
    // Reads the bytes 0x33 then 0x22, low byte first.
    EXPECT_EQ(riff_get16(b + 1), 0x2233u);
    EXPECT_TRUE(riff_isTagNoCase(b + 4, "LIST"));
    // riff_isTag compares case by case; only riff_isTagNoCase ignores case.
    EXPECT_FALSE(riff_isTag(b + 4, "LIST"));
    EXPECT_TRUE(riff_isTag(b + 4, "LiSt"));
}

TEST(RiffReader, FileSourceReadsWithoutMovingThePosition)
{
    ScratchDir dir;
    const std::string path = dir.file("pièce jointe.wav");
    Riff r;
    r.tag("RIFF").u32(0xFFFFFFFFu).tag("WAVE").chunk("data", Bytes(5, 7));
    writeFile(path, r.bytes);
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const RiffSource source = riff_fdSource(fd, r.size());
    RiffChunk c;
    ASSERT_TRUE(riff_readChunk(source, 0, source.size, c));
    EXPECT_TRUE(c.cut);
    EXPECT_EQ(c.size, r.size() - 8);
    ASSERT_TRUE(c.hasType);
    EXPECT_TRUE(riff_isTag(c.type, "WAVE"));
    // Reading through the descriptor source leaves the descriptor's own offset at 0.
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
    ASSERT_TRUE(riff_readChunk(source, riff_childrenBegin(c), riff_childrenEnd(c), c));
    EXPECT_EQ(c.size, 5u);
    Bytes data(6);
    EXPECT_TRUE(riff_readAt(source, c.data, data.data(), c.span));
    // Reading one byte more than the span runs past the file's end, so the read fails.
    EXPECT_FALSE(riff_readAt(source, c.data, data.data(), c.span + 1)); // past the file
    close(fd);
}

} // namespace
