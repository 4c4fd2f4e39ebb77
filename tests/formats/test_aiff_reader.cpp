// The AIFF reader on files made by ffmpeg and on small hand-built files for each status.
#include "formats/aiff.h"
#include "tests/support/bytes.h"
#include "tests/support/programs.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using kvtest::Bytes;
using kvtest::ScratchDir;

// AIFF numbers are big-endian; these append chunk tags and fields in that order.
void put_id(Bytes &b, const char *id) { kvtest::tag(b, id); }
void put_u16(Bytes &b, unsigned v) { kvtest::be(b, v, 2); }
void put_u32(Bytes &b, uint32_t v) { kvtest::be(b, v, 4); }

// The 80-bit extended form of a positive finite value.
Bytes extended(double value)
{
    Bytes b(10, 0);
    if (value == 0.0)
        return b;
    int e = 0;
    // With m in [0.5, 1) the stored exponent is e - 1 plus the bias 16383, and m * 2^64 sets the
    // explicit top mantissa bit: 44100 has e = 16, giving exponent 0x400E and mantissa 0xAC44
    // followed by zeros.
    const double m = std::frexp(value, &e); // value = m * 2^e, m in [0.5, 1)
    const uint64_t mantissa = uint64_t(std::ldexp(m, 64));
    const unsigned exponent = unsigned(e - 1 + 16383);
    b[0] = uint8_t(exponent >> 8);
    b[1] = uint8_t(exponent);
    // Only positive values are written, so the sign bit in b[0] is never set.
    for (int i = 0; i < 8; ++i)
        b[2 + i] = uint8_t(mantissa >> (56 - 8 * i));
    return b;
}

// A small AIFF file, by parts, so that each test can break one of them.
struct Aiff {
    std::string magic = "FORM", type = "AIFF";
    int64_t form_length = -1; // -1: computed from the parts
    Bytes before_comm;        // chunks placed in front of "COMM"
    bool with_comm = true;
    // 18 is the size of COMM's data: channels 2, frames 4, bits 2 and rate 10 bytes.
    uint32_t comm_size = 18;
    unsigned channels = 1, bits = 16;
    uint32_t frames = 4;
    Bytes rate = extended(22050);
    bool ssnd_first = false, with_ssnd = true;
    // The stated offset and block size are written as SSND fields, while offset_bytes holds the
    // bytes actually placed before the samples, so a test can state an offset the file does not
    // back.
    uint32_t offset = 0, block_size = 0;
    Bytes offset_bytes;
    Bytes samples = {1, 2, 3, 4, 5, 6, 7, 8};
    int64_t ssnd_size = -1; // -1: computed from the parts
    Bytes after_ssnd;       // behind the sample data

    // With the defaults the header is 54 bytes: 12 for FORM, its length and type, 26 for COMM and
    // 16 for SSND's tag, size, offset and block size; the 8 sample bytes follow.
    Bytes bytes() const
    {
        Bytes comm, ssnd, body, out;
        put_id(comm, "COMM");
        put_u32(comm, comm_size);
        put_u16(comm, channels);
        put_u32(comm, frames);
        put_u16(comm, bits);
        comm.insert(comm.end(), rate.begin(), rate.end());
        put_id(ssnd, "SSND");
        // The default SSND size counts the offset and block-size fields plus what follows them: 8
        // + 0 + 8 = 16.
        put_u32(ssnd, ssnd_size >= 0 ? uint32_t(ssnd_size) : uint32_t(8 + offset_bytes.size() + samples.size()));
        put_u32(ssnd, offset);
        put_u32(ssnd, block_size);
        ssnd.insert(ssnd.end(), offset_bytes.begin(), offset_bytes.end());
        ssnd.insert(ssnd.end(), samples.begin(), samples.end());
        put_id(body, type.c_str());
        body.insert(body.end(), before_comm.begin(), before_comm.end());
        // Clearing SSND after it is built keeps it out of both the body and the computed FORM
        // length.
        if (!with_ssnd)
            ssnd.clear();
        // SSND goes either before COMM or after it, so one flag tests the order the reader needs.
        if (ssnd_first)
            body.insert(body.end(), ssnd.begin(), ssnd.end());
        if (with_comm)
            body.insert(body.end(), comm.begin(), comm.end());
        if (!ssnd_first)
            body.insert(body.end(), ssnd.begin(), ssnd.end());
        body.insert(body.end(), after_ssnd.begin(), after_ssnd.end());
        put_id(out, magic.c_str());
        // The FORM length counts everything after its own 8 bytes: 4 + 26 + 24 = 54 with the
        // defaults.
        put_u32(out, form_length >= 0 ? uint32_t(form_length) : uint32_t(body.size()));
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
};

// The default file with one change made.
template <typename Change> Aiff with(Change change)
{
    // Builds the default file and lets the lambda change one part of it.
    Aiff a;
    change(a);
    return a;
}

void write_file(const std::string &path, const Bytes &bytes)
{
    kvtest::writeFile(path, bytes);
    // The file size must match, so a short write cannot pass as a truncated header.
    ASSERT_EQ(kvtest::fileSize(path), static_cast<long long>(bytes.size()));
}

Bytes rest_of(FILE *fp)
{
    Bytes out;
    int c;
    while ((c = std::fgetc(fp)) != EOF)
        out.push_back(uint8_t(c));
    return out;
}

struct Opened {
    aiff_status status;
    aiffFILE file;
    Bytes rest; // what the stream still holds after a successful open
};

// Writes the bytes and opens them; on success the rest of the stream, from where the reader left
// it, is kept and the file closed, and on failure the reader must have left no stream open.
Opened open_bytes(const ScratchDir &dir, const Bytes &bytes)
{
    const std::string path = dir.file("in.aiff");
    write_file(path, bytes);
    Opened o{};
    o.file.filename = path.c_str();
    o.status = aiff_read_open(&o.file);
    if (o.status == AIFF_OK) {
        o.rest = rest_of(o.file.fp);
        EXPECT_EQ(aiff_read_close(&o.file), 0);
    } else {
        EXPECT_EQ(o.file.fp, nullptr);
    }
    // path is a local string that ends with this function, so the record must not keep a pointer
    // into it.
    o.file.filename = nullptr;
    return o;
}

// The size is written as given rather than from data, so a test can state sizes that disagree with
// the bytes behind them.
Bytes chunk(const char *id, uint32_t size, const Bytes &data)
{
    Bytes b;
    put_id(b, id);
    put_u32(b, size);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

} // namespace

TEST(AiffRead, OpensFilesMadeByFfmpeg)
{
    ScratchDir dir;
    struct Case {
        const char *codec;
        int rate, channels, bits;
        const char *raw; // ffmpeg's name of the stored sample format
    } const cases[] = {
        {"pcm_s16be", 22050, 1, 16, "s16be"},
        {"pcm_s8", 22050, 1, 8, "s8"},
        {"pcm_s16be", 44100, 2, 16, "s16be"},
        {"pcm_s8", 48000, 2, 8, "s8"},
        {"pcm_s16be", 8000, 4, 16, "s16be"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.codec << " " << c.rate << " Hz " << c.channels << " ch");
        const std::string aiff = dir.file("x.aiff"), raw = dir.file("x.raw");
        // The second ffmpeg run dumps the same samples as raw bytes in the stored format, for
        // comparison with what the reader leaves in the stream.
        const std::string make = "ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=1' -ar " +
                                 std::to_string(c.rate) + " -ac " + std::to_string(c.channels) +
                                 " -c:a " + c.codec + " '" + aiff + "' && ffmpeg -v error -y -i '" + aiff +
                                 "' -f " + c.raw + " '" + raw + "'";
        ASSERT_TRUE(kvtest::sh(make));
        aiffFILE file{};
        file.filename = aiff.c_str();
        ASSERT_EQ(aiff_read_open(&file), AIFF_OK);
        EXPECT_EQ(file.channels, c.channels);
        EXPECT_EQ(file.bits, c.bits);
        EXPECT_EQ(file.samplerate, c.rate);
        // One second of sound holds exactly as many frames as the sample rate.
        EXPECT_EQ(file.frames, uint32_t(c.rate));
        // The stream stands at the first sample: the rest is exactly the sample data.
        Bytes samples = rest_of(file.fp);
        FILE *f = std::fopen(raw.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        Bytes expected = rest_of(f);
        std::fclose(f);
        EXPECT_EQ(samples, expected);
        EXPECT_EQ(aiff_read_close(&file), 0);
        EXPECT_EQ(file.fp, nullptr);
        // Closing twice is allowed and returns 0 the second time.
        EXPECT_EQ(aiff_read_close(&file), 0); // nothing left to close
    }
}

TEST(AiffRead, RecordAndNameFailuresOpenNothing)
{
    ScratchDir dir;
    EXPECT_EQ(aiff_read_open(nullptr), AIFF_NULL_RECORD);
    EXPECT_EQ(aiff_read_close(nullptr), 0);
    struct Case {
        const char *name;
        aiff_status status;
    } const cases[] = {
        {nullptr, AIFF_NULL_FILENAME},
        {"", AIFF_EMPTY_FILENAME},
        {"/nonexistent/dir/x.aiff", AIFF_CANNOT_OPEN},
    };
    for (const Case &c : cases) {
        aiffFILE file{};
        file.filename = c.name;
        EXPECT_EQ(aiff_read_open(&file), c.status);
        EXPECT_EQ(file.fp, nullptr);
    }
    aiffFILE folder{};
    const std::string path = dir.file("");
    folder.filename = path.c_str(); // a folder opens but reads nothing
    EXPECT_NE(aiff_read_open(&folder), AIFF_OK);
    EXPECT_EQ(folder.fp, nullptr);
}

TEST(AiffRead, EachMalformedHeaderGivesItsStatus)
{
    ScratchDir dir;
    const auto with = [](auto change) {
        Aiff a;
        change(a);
        return a.bytes();
    };
    struct Case {
        const char *what;
        Bytes bytes;
        aiff_status status;
    } const cases[] = {
        {"empty file", {}, AIFF_NO_HEADER},
        {"RIFF", with([](Aiff &a) { a.magic = "RIFF"; }), AIFF_NOT_FORM},
        {"lower-case form", with([](Aiff &a) { a.magic = "form"; }), AIFF_NOT_FORM},
        {"AIFC", with([](Aiff &a) { a.type = "AIFC"; }), AIFF_NOT_AIFF},
        {"no SSND", with([](Aiff &a) {
             a.with_ssnd = false;
             a.form_length = 1000;
         }),
         AIFF_NO_SSND},
        {"COMM of 38 bytes", with([](Aiff &a) { a.comm_size = 38; }), AIFF_BAD_COMM_SIZE},
        {"0 channels", with([](Aiff &a) { a.channels = 0; }), AIFF_BAD_CHANNELS},
        {"65 channels", with([](Aiff &a) { a.channels = 65; }), AIFF_BAD_CHANNELS},
        {"24 bits", with([](Aiff &a) { a.bits = 24; }), AIFF_BAD_BITS},
        {"FORM length short", with([](Aiff &a) { a.form_length = 2 * 4 + 46 - 1; }), AIFF_BAD_FORM_LENGTH},
        {"FORM shorter than an empty file's, no frames", with([](Aiff &a) {
             // 45 is below the 46 bytes a FORM with COMM and an empty SSND needs, so even 0 frames
             // cannot excuse it.
             a.form_length = 45;
             a.frames = 0;
         }),
         AIFF_BAD_FORM_LENGTH},
        {"rate 0.4", with([](Aiff &a) { a.rate = extended(0.4); }), AIFF_BAD_RATE},
        {"rate 144000.5", with([](Aiff &a) { a.rate = extended(144000.5); }), AIFF_BAD_RATE},
        {"rate infinite", with([](Aiff &a) { a.rate = {0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}; }), AIFF_BAD_RATE},
        {"rate negative", with([](Aiff &a) { a.rate = {0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}; }),
         AIFF_BAD_RATE},
        {"rate huge", with([](Aiff &a) { a.rate = {0x7F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}; }), AIFF_BAD_RATE},
        {"block size 4096", with([](Aiff &a) { a.block_size = 4096; }), AIFF_BAD_BLOCKSIZE},
        {"offset past the end", with([](Aiff &a) { a.offset = 100; }), AIFF_EOF_IN_OFFSET},
        {"SSND before COMM", with([](Aiff &a) { a.ssnd_first = true; }), AIFF_NO_COMM},
        {"SSND without COMM", with([](Aiff &a) { a.with_comm = false; }), AIFF_NO_COMM},
        {"other chunk cut", with([](Aiff &a) { a.before_comm = chunk("NAME", 200, {'a', 'b'}); }),
         AIFF_EOF_IN_CHUNK},
        {"block size 4096, sizes left at 0", with([](Aiff &a) {
             a.block_size = 4096;
             // All three sizes at 0 would otherwise be read as a recording cut short; these cases
             // show that the other checks still apply.
             a.form_length = a.frames = a.ssnd_size = 0;
         }),
         AIFF_BAD_BLOCKSIZE},
        {"SSND before COMM, sizes left at 0", with([](Aiff &a) {
             a.ssnd_first = true;
             a.form_length = a.frames = a.ssnd_size = 0;
         }),
         AIFF_NO_COMM},
        {"AIFC, sizes left at 0", with([](Aiff &a) {
             a.type = "AIFC";
             a.form_length = a.frames = a.ssnd_size = 0;
         }),
         AIFF_NOT_AIFF},
        {"rate 0, sizes left at 0", with([](Aiff &a) {
             a.rate = extended(0);
             a.form_length = a.frames = a.ssnd_size = 0;
         }),
         AIFF_BAD_RATE},
        {"pad byte missing", with([](Aiff &a) {
             // A 5-byte chunk is followed by a pad byte, so skipping it needs 6 bytes, one more
             // than the file still holds.
             a.before_comm = chunk("NAME", 5, {'a', 'b', 'c', 'd', 'e'});
             a.with_comm = a.with_ssnd = false;
         }),
         AIFF_EOF_IN_CHUNK},
    };
    // Each case is the default file with one change, so the status names the one check that fails.
    for (const Case &c : cases)
        EXPECT_EQ(open_bytes(dir, c.bytes).status, c.status) << c.what;
}

TEST(AiffRead, TruncatedHeaderGivesTheStatusOfWhereItEnds)
{
    ScratchDir dir;
    const Bytes good = Aiff().bytes();
    // Where each field of the header ends, and the status of a file cut inside it.
    struct Region {
        size_t end;
        aiff_status status;
    } const regions[] = {
        {4, AIFF_NO_HEADER},    {8, AIFF_NO_FORM_LENGTH}, {12, AIFF_NO_FORM_TYPE}, {16, AIFF_NO_SSND},
        {20, AIFF_NO_CHUNK_SIZE}, {22, AIFF_NO_CHANNELS}, {26, AIFF_NO_FRAMES},   {28, AIFF_NO_BITS},
        {38, AIFF_NO_RATE},     {42, AIFF_NO_SSND},       {46, AIFF_NO_CHUNK_SIZE}, {50, AIFF_NO_OFFSET},
        {54, AIFF_NO_BLOCKSIZE},
    };
    size_t region = 0;
    for (size_t n = 0; n <= good.size(); ++n) {
        // A cut at n falls in the first region whose end lies beyond n: cuts 12 to 15 stop inside
        // the "COMM" tag and give AIFF_NO_SSND, since no chunk id was read.
        while (region < sizeof regions / sizeof regions[0] && n >= regions[region].end)
            ++region;
        // Past the last region, cut at 54 or more, the header is whole and the open must succeed.
        const aiff_status expected = region < sizeof regions / sizeof regions[0] ? regions[region].status : AIFF_OK;
        Opened o = open_bytes(dir, Bytes(good.begin(), good.begin() + n));
        EXPECT_EQ(o.status, expected) << "cut at " << n;
        // A successful open leaves the stream at byte 54, so the rest is whatever sample bytes the
        // cut kept.
        if (expected == AIFF_OK)
            EXPECT_EQ(o.rest, Bytes(good.begin() + 54, good.begin() + n)) << "cut at " << n;
    }
}

TEST(AiffRead, AcceptedHeaders)
{
    ScratchDir dir;
    struct Case {
        const char *what;
        Aiff aiff;
        int32_t rate;
    } const cases[] = {
        {"44100 as stored by most writers",
         with([](Aiff &a) { a.rate = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}; }), 44100},
        {"144000.4 rounds down", with([](Aiff &a) { a.rate = extended(144000.4); }), 144000},
        {"0.5 rounds up to 1", with([](Aiff &a) { a.rate = extended(0.5); }), 1},
        {"offset skipped", with([](Aiff &a) {
             // The stated offset of 4 has four real bytes behind it, and the stream must stand
             // past them at the first sample.
             a.offset = 4;
             a.offset_bytes = {0xEE, 0xEE, 0xEE, 0xEE};
         }),
         22050},
        {"negative offset skips nothing", with([](Aiff &a) { a.offset = 0xFFFFFFF0u; }), 22050},
        {"odd chunk skipped with its pad byte",
         with([](Aiff &a) { a.before_comm = chunk("NAME", 5, {'a', 'b', 'c', 'd', 'e', 0}); }), 22050},
        {"even chunk skipped", with([](Aiff &a) { a.before_comm = chunk("ANNO", 2, {'a', 'b'}); }), 22050},
        {"negative chunk size skips nothing", with([](Aiff &a) { a.before_comm = chunk("APPL", 0xFFFFFFFFu, {}); }),
         22050},
        {"0 frames and FORM length 46", with([](Aiff &a) {
             a.frames = 0;
             a.samples.clear();
             a.form_length = 46;
         }),
         22050},
        {"64 channels of 8 bits", with([](Aiff &a) {
             a.channels = 64;
             a.bits = 8;
             a.frames = 0;
             a.samples = {9};
         }),
         22050},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Opened o = open_bytes(dir, c.aiff.bytes());
        ASSERT_EQ(o.status, AIFF_OK);
        EXPECT_EQ(o.file.samplerate, c.rate);
        EXPECT_EQ(o.file.channels, c.aiff.channels);
        EXPECT_EQ(o.file.bits, c.aiff.bits);
        EXPECT_EQ(o.file.frames, c.aiff.frames);
        // The reader must leave the stream at the first sample, whatever chunks and offsets came
        // before it.
        EXPECT_EQ(o.rest, c.aiff.samples); // the stream stood at the first sample
    }
}

// A recorder killed before it wrote its sizes (ffmpeg leaves FORM, COMM's frame count and
// SSND's size at 0) was refused for its FORM length. A size that states nothing now
// reaches the file's end; COMM's count holds, but never past a stated "SSND" size (the
// chunk behind it was read as sound) nor the file's end, in whole frames.
TEST(AiffRead, SizesAKilledRecorderLeftWereRefused)
{
    ScratchDir dir;
    // Nine bytes of 16-bit mono are 4 whole frames and one stray byte.
    const Bytes nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const Bytes trailer = chunk("ANNO", 4, {'n', 'o', 't', 'e'});
    struct Case {
        const char *what;
        Aiff aiff;
        uint32_t frames; // 16-bit mono
    } const cases[] = {
        {"all three 0, as ffmpeg leaves them", with([](Aiff &a) { a.form_length = a.frames = a.ssnd_size = 0; }), 4},
        {"all three 0, cut inside a frame", with([&](Aiff &a) {
             a.form_length = a.frames = a.ssnd_size = 0;
             a.samples = nine;
         }),
         4},
        {"all three 0, no sound yet", with([](Aiff &a) {
             a.form_length = a.frames = a.ssnd_size = 0;
             a.samples.clear();
         }),
         0},
        {"all three 0, one byte of sound", with([](Aiff &a) {
             a.form_length = a.frames = a.ssnd_size = 0;
             a.samples = {7};
         }),
         0},
        {"all ones", with([](Aiff &a) {
             a.form_length = 0xFFFFFFFFu;
             a.frames = 0;
             a.ssnd_size = 0xFFFFFFFFu;
         }),
         4},
        {"FORM its type alone, SSND shorter than its fields", with([](Aiff &a) {
             a.form_length = 4;
             a.frames = 0;
             a.ssnd_size = 7;
         }),
         4},
        {"SSND 0 behind an offset", with([](Aiff &a) {
             a.form_length = a.frames = a.ssnd_size = 0;
             a.offset = 2;
             a.offset_bytes = {0xEE, 0xEE};
         }),
         4},
        {"SSND shorter than its offset", with([](Aiff &a) {
             a.frames = 0;
             a.ssnd_size = 9;
             a.offset = 2;
             a.offset_bytes = {0xEE, 0xEE};
         }),
         4},
        {"COMM's count, SSND 0", with([](Aiff &a) { a.form_length = a.ssnd_size = 0; }), 4},
        {"COMM's count past the file, FORM 0", with([](Aiff &a) {
             a.frames = 0x40000000u;
             a.form_length = a.ssnd_size = 0;
         }),
         4},
        {"COMM 0, SSND stated", with([](Aiff &a) { a.frames = 0; }), 4},
        {"COMM short of SSND", with([](Aiff &a) { a.frames = 2; }), 2},
        {"COMM past SSND, a chunk behind it", with([&](Aiff &a) {
             // SSND stated as 12 holds 4 sound bytes, 2 frames; the trailer behind it must not be
             // counted as sound despite COMM's count of 4.
             a.ssnd_size = 8 + 4;
             a.after_ssnd = trailer;
         }),
         2},
        {"SSND empty, a chunk behind it", with([&](Aiff &a) {
             a.frames = 0;
             a.samples.clear();
             a.after_ssnd = trailer;
         }),
         0},
        {"SSND of an odd size", with([&](Aiff &a) {
             a.samples = nine;
             // SSND stated as 8 + 9 holds 9 sound bytes, which is 4 whole frames.
             a.ssnd_size = 8 + 9;
         }),
         4},
        {"sizes past the file, a recording cut short", with([&](Aiff &a) {
             a.form_length = 46 + 2000;
             a.frames = 1000;
             // COMM states 1000 frames, but only 8 sound bytes are in the file, so 4 frames
             // remain.
             a.ssnd_size = 8 + 2000;
         }),
         4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Opened o = open_bytes(dir, c.aiff.bytes());
        ASSERT_EQ(o.status, AIFF_OK);
        // Frames of 16-bit mono are 2 bytes each.
        EXPECT_EQ(o.file.frames, c.frames);
        Bytes rest = c.aiff.samples;
        // The stream stands at the first sample, so whatever lies behind SSND is still in the
        // rest.
        rest.insert(rest.end(), c.aiff.after_ssnd.begin(), c.aiff.after_ssnd.end());
        EXPECT_EQ(o.rest, rest); // the stream stood at the first sample
    }
}

// frames * channels * bytes once wrapped in 32 bits, so a header claiming gigabytes of
// samples passed the check against the FORM length. (All ones is a placeholder that
// states no length; the largest stated one is one less.)
TEST(AiffRead, SampleSizeThatWrapsIn32BitsIsNotSmall)
{
    ScratchDir dir;
    const uint32_t largestForm = 0xFFFFFFFEu;
    // With 2 channels of 16 bits each frame is 4 bytes: 0x80000001 * 4 = 0x200000004 wraps to 4,
    // and the other two counts wrap to 0 in 32 bits.
    const uint32_t frames[] = {0x80000001u, 0x80000000u, 0x40000000u};
    for (uint32_t f : frames) {
        Aiff a;
        a.frames = f;
        a.channels = 2;
        a.form_length = largestForm;
        EXPECT_EQ(open_bytes(dir, a.bytes()).status, AIFF_BAD_FORM_LENGTH) << f;
    }
    Aiff largest; // the largest sample data a 32-bit FORM length can describe
    // (0xFFFFFFFE - 46) / 2 = 2147483624 frames of 16-bit mono are 4294967248 bytes, which with
    // the 46 header bytes is exactly 0xFFFFFFFE; the file itself stays small, as sizes past its
    // end are taken as a cut recording.
    largest.frames = (largestForm - 46) / 2;
    largest.form_length = largestForm;
    EXPECT_EQ(open_bytes(dir, largest.bytes()).status, AIFF_OK);
}

TEST(AiffRead, FieldsKeepWhatWasReadBeforeAFailure)
{
    ScratchDir dir;
    Aiff a;
    a.channels = 2;
    a.frames = 77;
    a.bits = 24;
    Opened o = open_bytes(dir, a.bytes());
    EXPECT_EQ(o.status, AIFF_BAD_BITS);
    // After AIFF_BAD_BITS, the channels, frames and bits already read stay in the record.
    EXPECT_EQ(o.file.channels, 2);
    EXPECT_EQ(o.file.frames, 77u);
    EXPECT_EQ(o.file.bits, 24);
}

TEST(AiffExtended, ConvertsTheEightyBitValue)
{
    struct Case {
        Bytes bytes;
        double value;
    } const cases[] = {
        {{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100.0},
        {{0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, -44100.0},
        {{0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, 1.0},
        {{0x3F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}, 0.5},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.0},
        {{0x40, 0x3E, 0, 0, 0, 0, 0, 0, 0, 1}, 1.0},          // the low mantissa counts from 2^-63
        {{0x40, 0x1E, 0, 0, 0, 1, 0, 0, 0, 0}, 1.0},          // the high mantissa from 2^-31
        {{0x40, 0x1E, 0, 0, 0, 1, 0x80, 0, 0, 0}, 1.5},
        {{0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, HUGE_VAL},     // infinity whatever the mantissa
        {{0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 1}, HUGE_VAL},
        {{0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, -HUGE_VAL},
    };
    // Exponent 0x400E less the bias 16383 is 15, and mantissa 0xAC44 followed by zeros read from
    // 2^15 down is 44100; exponent 0x7FFF gives infinity whatever the mantissa, and the top bit
    // gives its sign.
    for (const Case &c : cases)
        EXPECT_EQ(aiff_extended_to_double(c.bytes.data()), c.value) << c.value;
}

TEST(AiffMessages, EveryStatusHasItsNumberedText)
{
    // The status list must keep exactly 27 entries, the range the loop below checks.
    ASSERT_EQ(AIFF_STATUS_COUNT, 27);
    EXPECT_STREQ(aiff_messages[AIFF_OK], "00-Opened aiff file for reading");
    EXPECT_STREQ(aiff_messages[AIFF_BAD_FORM_LENGTH],
                 "18-AIFF header corrupt: filesize inconsistent with frames*bits*channels");
    EXPECT_STREQ(aiff_messages[AIFF_NO_OFFSET], "21-SSND chunk 'offset'-number missing");
    EXPECT_STREQ(aiff_messages[AIFF_EOF_IN_CHUNK], "26-unexpected EOF in AIFF chunk");
    for (int s = 0; s < AIFF_STATUS_COUNT; ++s) {
        char number[4];
        // Four bytes hold the two digits, the dash and the terminating null.
        std::snprintf(number, sizeof number, "%02d-", s);
        EXPECT_EQ(std::string(aiff_messages[s]).substr(0, 3), number);
        for (int t = 0; t < s; ++t)
            EXPECT_STRNE(aiff_messages[s] + 3, aiff_messages[t] + 3);
    }
}
