// Video side of the AVI input layer: file information, bitmap format and pixels, seeking.
#include <algorithm>
#include <cstdlib>
#include <random>
#include <utility>

#include "avifile_fixture.h"
#include "platform/avifile_decode.h"
#include "tests/support/columns.h"
#include "tests/support/media.h"

using namespace avitest;

namespace {

// One encoded source for the codec cases: frame size, frame rate both as the ffmpeg -r text and as
// a numerator and denominator, frame count, and the bitmap depth expected when no format is asked
// for.
struct CodecCase {
    const char* name;
    const char* args;  // ffmpeg video options
    int w, h;
    const char* rate;  // ffmpeg -r value
    // The rate as a fraction, checked against the file's rate and scale by cross-multiplying, so
    // "30000/1001" becomes 30000 and 1001.
    DWORD rateNum, rateDen;
    int frames;
    int bits;          // default bitmap depth
};

// Prints the case name in test names.
void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

// Widths such as 161 and 33 make rows that are not a multiple of 4 bytes, so padding is checked.
// pal8 is the only 8-bit case, and it also checks for a 256-entry colour table.
const CodecCase kCodecs[] = {
    {"mpeg4", "-c:v mpeg4", 64, 48, "25", 25, 1, 7, 24},
    {"mpeg4_odd", "-c:v mpeg4", 161, 121, "25", 25, 1, 5, 24},
    {"h264", "-c:v libx264 -pix_fmt yuv420p", 64, 48, "30000/1001", 30000, 1001, 9, 24},
    {"mjpeg", "-c:v mjpeg -pix_fmt yuvj420p", 161, 121, "10", 10, 1, 4, 24},
    {"huffyuv", "-c:v huffyuv", 161, 121, "12", 12, 1, 3, 24},
    {"huffyuv_bgra", "-c:v huffyuv -pix_fmt bgra", 32, 16, "5", 5, 1, 3, 32},
    {"raw_bgr24", "-c:v rawvideo -pix_fmt bgr24", 161, 121, "15", 15, 1, 6, 24},
    {"raw_rgb555", "-c:v rawvideo -pix_fmt rgb555le", 33, 17, "15", 15, 1, 3, 16},
    {"raw_bgra", "-c:v rawvideo -pix_fmt bgra", 33, 17, "15", 15, 1, 3, 32},
    {"raw_pal8", "-c:v rawvideo -pix_fmt pal8", 33, 17, "15", 15, 1, 3, 8},
};

class AviCodec : public AviTest, public ::testing::WithParamInterface<CodecCase> {};

}  // namespace

TEST_P(AviCodec, InfoAndFramesFollowTheSource) {
    const CodecCase& c = GetParam();
    // For mpeg4 this builds "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 7 -c:v mpeg4", a
    // moving test pattern cut to exactly c.frames frames.
    std::string src = "-f lavfi -i testsrc=size=" + std::to_string(c.w) + "x" + std::to_string(c.h) +
                      ":rate=" + c.rate + " -frames:v " + std::to_string(c.frames) + " " + c.args;
    std::string p = ffmpeg(src, "in.avi");

    OpenAvi avi(p);
    ASSERT_EQ(avi.result, AVIERR_OK);
    AVIFILEINFOA fi;
    ASSERT_EQ(AVIFileInfoA(avi.file, &fi, sizeof fi), AVIERR_OK);
    EXPECT_EQ(fi.dwWidth, (DWORD)c.w);
    EXPECT_EQ(fi.dwHeight, (DWORD)c.h);
    EXPECT_EQ(fi.dwLength, (DWORD)c.frames);
    // A zero scale would leave the rate undefined, and the cross-multiplied check below would then
    // only test whether dwRate is zero.
    ASSERT_NE(fi.dwScale, 0u);
    // Cross-multiplying in 64 bits accepts any equal fraction, so 30000/1001 matches dwRate 30000
    // with dwScale 1001, or 60000 with 2002, and the products cannot wrap a DWORD.
    EXPECT_EQ((uint64_t)fi.dwRate * c.rateDen, (uint64_t)fi.dwScale * c.rateNum);

    PAVISTREAM vs = avi.stream(streamtypeVIDEO);
    ASSERT_NE(vs, nullptr);
    EXPECT_EQ(AVIStreamLength(vs), c.frames);
    GetFrame gf(vs);
    ASSERT_NE(gf.g, nullptr);
    for (int n = 0; n < c.frames; n++) {
        const BITMAPINFOHEADER* bi = gf.at(n);
        ASSERT_NE(bi, nullptr) << "frame " << n;
        EXPECT_EQ(bi->biSize, 40u);
        EXPECT_EQ(bi->biWidth, c.w);
        EXPECT_EQ(bi->biHeight, c.h);
        EXPECT_EQ(bi->biBitCount, c.bits);
        EXPECT_EQ(bi->biCompression, (DWORD)BI_RGB);
        // Each row is rounded up to a whole number of 32-bit words. For 161 pixels at 24 bits,
        // (3864+31)/32*4 = 484 bytes against 483 of data, so 484*121 = 58564.
        EXPECT_EQ(bi->biSizeImage, (DWORD)(((c.w * c.bits + 31) / 32 * 4) * c.h));
        if (c.bits == 8) EXPECT_EQ(bi->biClrUsed, 256u);
    }
    // One past the last frame and a negative index both give no bitmap rather than a clamped
    // frame.
    EXPECT_EQ(gf.at(c.frames), nullptr);
    EXPECT_EQ(gf.at(-1), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Codecs, AviCodec, ::testing::ValuesIn(kCodecs),
                         [](const ::testing::TestParamInfo<CodecCase>& i) { return std::string(i.param.name); });

// Raw frames written by us come back byte for byte, bottom-up, rows padded to 4 bytes.
struct RawCase {
    const char* pixFmt;
    int bytesPerPixel;
    int bits;
    uint8_t mask[4];  // bits of each pixel byte that carry data
};

class AviRawPixels : public AviTest, public ::testing::WithParamInterface<RawCase> {};

TEST_P(AviRawPixels, FramesEqualTheSourceBytes) {
    const RawCase& c = GetParam();
    // 161 pixels give rows of 483 bytes (bgr24) and 322 bytes (rgb555le), both padded to 484 and
    // 324. bgra's 644 bytes need no padding.
    const int w = 161, h = 121, frames = 3;
    const size_t row = (size_t)w * c.bytesPerPixel, frameBytes = row * h;
    // A fixed seed gives the same noise on every run, so a failing row can be found again.
    std::mt19937 rng(7);
    Bytes raw(frameBytes * frames);
    // Each byte is masked by its place in the pixel. For rgb555le the high byte loses its top bit,
    // which the format does not carry, so the bytes read back can equal the bytes written.
    for (size_t i = 0; i < raw.size(); i++) raw[i] = (uint8_t)(rng() & c.mask[i % c.bytesPerPixel]);
    std::string p = ffmpegRaw(raw, c.pixFmt, w, h, std::string("-c:v rawvideo -pix_fmt ") + c.pixFmt, "raw.avi");

    OpenAvi avi(p);
    ASSERT_EQ(avi.result, AVIERR_OK);
    GetFrame gf(avi.stream(streamtypeVIDEO));
    ASSERT_NE(gf.g, nullptr);
    const size_t stride = (row + 3) / 4 * 4;
    for (int f = 0; f < frames; f++) {
        const BITMAPINFOHEADER* bi = gf.at(f);
        ASSERT_NE(bi, nullptr);
        ASSERT_EQ(bi->biBitCount, c.bits);
        // The pixels start right after the 40-byte header, as the biSize check in the codec test
        // requires.
        const uint8_t* pix = reinterpret_cast<const uint8_t*>(bi + 1);
        for (int y = 0; y < h; y++) {
            // Bitmaps are stored bottom-up, so bitmap row y holds source row h-1-y. With h=121,
            // bitmap row 0 is compared with source row 120 of frame f.
            const uint8_t* want = raw.data() + frameBytes * f + row * (size_t)(h - 1 - y);
            // Only the row's data bytes are compared; the padding up to the stride is not checked.
            ASSERT_EQ(memcmp(pix + stride * y, want, row), 0) << "frame " << f << " bitmap row " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, AviRawPixels,
                         ::testing::Values(RawCase{"bgr24", 3, 24, {0xff, 0xff, 0xff, 0}},
                                           RawCase{"rgb555le", 2, 16, {0xff, 0x7f, 0, 0}},
                                           RawCase{"bgra", 4, 32, {0xff, 0xff, 0xff, 0xff}}),
                         [](const ::testing::TestParamInfo<RawCase>& i) { return std::string(i.param.pixFmt); });

// Out-of-order requests give the same pixels as reading in order; two decoders of one
// stream do not disturb each other.
class AviSeek : public AviTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(AviSeek, RandomAccessEqualsSequential) {
    const int frames = 60;
    std::string p = ffmpeg(std::string("-f lavfi -i testsrc=size=48x32:rate=25 -frames:v 60 ") + GetParam(), "s.avi");
    OpenAvi avi(p);
    ASSERT_EQ(avi.result, AVIERR_OK);
    PAVISTREAM vs = avi.stream(streamtypeVIDEO);
    ASSERT_EQ(AVIStreamLength(vs), frames);

    std::vector<Bytes> seq;
    {
        GetFrame gf(vs);
        ASSERT_NE(gf.g, nullptr);
        for (int n = 0; n < frames; n++) {
            const BITMAPINFOHEADER* bi = gf.at(n);
            ASSERT_NE(bi, nullptr) << n;
            // Frames read in order become the reference that every out-of-order read below must
            // equal.
            seq.push_back(bitmapBytes(bi));
        }
        int changes = 0;
        // This counts neighbouring frame pairs that differ. More than 30 of the 59 must change,
        // otherwise returning the frame next to the one asked for could go unnoticed.
        for (int n = 1; n < frames; n++) changes += seq[n] != seq[n - 1];
        ASSERT_GT(changes, frames / 2) << "the fixture's frames must differ to show a wrong frame";
    }
    // Two decoders of the same stream are used alternately: a reads the listed frames and b reads
    // their mirror, frames-1-n, so each one's position is disturbed between its own requests.
    GetFrame a(vs), b(vs);
    // The order jumps backwards from the end (59 to 3), repeats a frame (0, 0), steps back by one
    // (17 to 16), reads neighbours forwards, and comes back to 59. With the keyframe intervals and
    // B-frames of the cases below, most of these land between keyframes.
    const int order[] = {59, 3, 0, 0, 17, 16, 4, 5, 58, 2, 30, 31, 33, 1, 59, 10};
    for (int n : order) {
        const BITMAPINFOHEADER* bi = a.at(n);
        ASSERT_NE(bi, nullptr) << n;
        EXPECT_EQ(bitmapBytes(bi), seq[n]) << "frame " << n;
        const BITMAPINFOHEADER* other = b.at(frames - 1 - n);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(bitmapBytes(other), seq[frames - 1 - n]) << "frame " << frames - 1 - n;
    }
}

// The cases run from all-keyframe huffyuv, through mpeg4 with short keyframe intervals and
// B-frames, to lossless and lossy x264 with B-frames. Names use the index because the arguments
// contain spaces.
INSTANTIATE_TEST_SUITE_P(Codecs, AviSeek,
                         ::testing::Values("-c:v huffyuv", "-c:v mpeg4 -g 6", "-c:v mpeg4 -g 8 -bf 2",
                                           "-c:v libx264 -pix_fmt yuv444p -qp 0 -g 12",
                                           "-c:v libx264 -pix_fmt yuv420p -g 10 -bf 3"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return "case" + std::to_string(i.index); });

TEST_F(AviTest, WantedFormatIsDeliveredOrRefused) {
    std::string p = ffmpeg("-f lavfi -i testsrc=size=32x16:rate=5 -frames:v 2 -c:v rawvideo -pix_fmt bgr24", "w.avi");
    OpenAvi avi(p);
    ASSERT_EQ(avi.result, AVIERR_OK);
    PAVISTREAM vs = avi.stream(streamtypeVIDEO);
    // Each asked-for depth is delivered from the same 24-bit source, including conversion down to
    // 16 bits and up to 32.
    for (int bits : {16, 24, 32}) {
        BITMAPINFOHEADER want{};
        want.biSize = sizeof want;
        want.biBitCount = (WORD)bits;
        GetFrame gf(vs, &want);
        ASSERT_NE(gf.g, nullptr);
        const BITMAPINFOHEADER* bi = gf.at(1);
        ASSERT_NE(bi, nullptr);
        EXPECT_EQ(bi->biBitCount, bits);
    }
    BITMAPINFOHEADER bad{};
    bad.biBitCount = 12;
    // A 12-bit depth is refused at open, as is a compressed format below even with a 24-bit depth.
    EXPECT_EQ(AVIStreamGetFrameOpen(vs, &bad), nullptr);
    bad.biBitCount = 24;
    bad.biCompression = KV_FOURCC('M', 'J', 'P', 'G');
    EXPECT_EQ(AVIStreamGetFrameOpen(vs, &bad), nullptr);
}

TEST_F(AviTest, DecoderOutlivesTheFileHandle) {
    std::string p = ffmpeg("-f lavfi -i testsrc=size=32x16:rate=5 -frames:v 3 -c:v mpeg4", "o.avi");
    PAVIFILE f = nullptr;
    ASSERT_EQ(AVIFileOpenA(&f, p.c_str(), OF_READ, nullptr), AVIERR_OK);
    PAVISTREAM vs = nullptr;
    ASSERT_EQ(AVIFileGetStream(f, &vs, streamtypeVIDEO, 0), AVIERR_OK);
    PGETFRAME g = AVIStreamGetFrameOpen(vs, nullptr);
    ASSERT_NE(g, nullptr);
    // Zero means the file's last reference is gone, yet the frame getter opened before it still
    // decodes frame 2.
    EXPECT_EQ(AVIFileRelease(f), 0u);
    EXPECT_NE(AVIStreamGetFrame(g, 2), nullptr);
    EXPECT_EQ(AVIStreamGetFrameClose(g), AVIERR_OK);
}

// A stream whose frames change size part way (elementary streams put one after the
// other, as joining tools do): the decoder's buffers follow each new size while frames
// of the old one are still held by its threads, and every bitmap keeps the file's size
// with the picture of its own frame.
TEST_F(AviTest, FramesChangingSizeMidStreamKeepTheirPictures) {
    // b, g and r follow the bitmap's byte order, blue first, so "blue" is 255, 0, 0.
    struct Part {
        const char* size;
        const char* colour;
        uint8_t b, g, r;
    } parts[] = {{"64x48", "blue", 255, 0, 0}, {"320x240", "red", 0, 0, 255}, {"48x32", "lime", 0, 255, 0}};
    struct Codec {
        const char* name;
        const char* args;
        const char* raw;  // elementary stream format
    } codecs[] = {
        {"h264", "-c:v libx264 -qp 0 -pix_fmt yuv420p -bf 2", "h264"},
        {"mpeg4", "-c:v mpeg4 -q:v 2", "m4v"},
        {"mjpeg", "-c:v mjpeg -q:v 2 -pix_fmt yuvj422p", "mjpeg"},
    };
    // 24 frames in all; frame n belongs to part n/8, so frame 13 is part 1, the red 320x240 one.
    constexpr int kFramesPerPart = 8;
    for (const Codec& c : codecs) {
        SCOPED_TRACE(c.name);
        Bytes joined;
        for (const Part& part : parts) {
            // Each part is encoded alone as an elementary stream at its own size. The file names
            // contain a space and an accented letter, which the shell quoting and paths must carry
            // through.
            std::string one = ffmpeg(std::string("-f lavfi -i color=c=") + part.colour + ":size=" + part.size +
                                         ":rate=25 -frames:v " + std::to_string(kFramesPerPart) + " " + c.args +
                                         " -f " + c.raw,
                                     std::string("part ") + part.colour + " \u00e9." + c.raw);
            const Bytes b = readFile(one);
            // The parts are joined byte for byte, so the new size appears only in the stream's own
            // headers.
            joined.insert(joined.end(), b.begin(), b.end());
        }
        const std::string es = path(std::string("joined \u00e9.") + c.raw);
        writeFile(es, joined);
        // Stream copy keeps the packets as encoded, so the AVI holds frames of three sizes while
        // every bitmap is expected at 64x48, the first part's size.
        std::string p = ffmpeg(std::string("-f ") + c.raw + " -r 25 -i " + kvtest::shellQuoted(es) + " -c:v copy",
                               std::string("joined ") + c.name + " \u00e9.avi");
        OpenAvi avi(p);
        ASSERT_EQ(avi.result, AVIERR_OK);
        GetFrame gf(avi.stream(streamtypeVIDEO));
        ASSERT_NE(gf.g, nullptr);
        for (int n = 0; n < kFramesPerPart * 3; n++) {
            const BITMAPINFOHEADER* bi = gf.at(n);
            ASSERT_NE(bi, nullptr) << "frame " << n;
            ASSERT_EQ(bi->biWidth, 64);
            ASSERT_EQ(bi->biHeight, 48);
            ASSERT_EQ(bi->biBitCount, 24);
            const Part& part = parts[n / kFramesPerPart];
            const uint8_t* px = reinterpret_cast<const uint8_t*>(bi + 1);
            int worst = 0;
            // 64 pixels at 3 bytes make 192-byte rows, a multiple of 4, so pixel i sits at byte
            // i*3 with no padding to skip.
            for (int i = 0; i < 64 * 48; i++) {
                worst = std::max({worst, std::abs(px[i * 3] - part.b), std::abs(px[i * 3 + 1] - part.g),
                                  std::abs(px[i * 3 + 2] - part.r)});
            }
            // The largest error over any channel of any pixel must stay within 12, which allows
            // for lossy coding of a flat colour. A red frame with a blue byte of 13 fails.
            EXPECT_LE(worst, 12) << "frame " << n << " should be " << part.colour;
        }
    }
}

// Where decoding sets the pace (many bits per pixel, or frames beyond 1080p) the decoder
// takes a codec thread per core instead of the share left beside the compression.
TEST_F(AviTest, DecoderTakesEveryCoreWhereDecodingIsTheBound) {
    // bound is whether the decoder is expected to use the thread count meant for decode-bound
    // streams.
    struct Case {
        const char* source;
        const char* args;
        bool bound;
    } cases[] = {
        {"testsrc=size=64x48:rate=25", "-c:v mpeg4 -q:v 20", false},
        // Lossless noise, but a codec that decodes a frame on one thread at a time.
        {"testsrc=size=64x48:rate=25,noise=alls=40:allf=t", "-c:v ffv1", false},
        {"testsrc=size=64x48:rate=25,noise=alls=40:allf=t", "-c:v libx264 -qp 0", true},
        {"testsrc=size=2048x1088:rate=25", "-c:v mpeg4 -q:v 31", true},  // beyond 1080p
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string p =
            ffmpeg(std::string("-f lavfi -i ") + c.source + " -frames:v 3 " + c.args, std::string("t ") + (c.bound ? "bound" : "light") + ".avi");
        OpenAvi avi(p);
        ASSERT_EQ(avi.result, AVIERR_OK);
        GetFrame gf(avi.stream(streamtypeVIDEO));
        ASSERT_NE(gf.g, nullptr);
        // The expected count comes from avi_codec_threads on the same core count, so the test
        // holds on any machine and checks only which choice was made.
        EXPECT_EQ(avi_decoder_threads(gf.g), avi_codec_threads(avi_usable_cores(), c.bound));
        EXPECT_NE(gf.at(2), nullptr);
    }
    // With no frame getter the reported thread count is 1.
    EXPECT_EQ(avi_decoder_threads(nullptr), 1u);
}

// Bitmaps of every depth at heights that are and are not a whole number of chroma rows:
// stripes of colour whose edges the layout keeps, every row of every frame against
// ffmpeg's decode of the file into the same depth with each row on its own chroma row
// (wholeChromaDecode). The same conversion as ffmpeg's but for the rows below the last
// whole chroma row (their own rounding and dither), so the floor is tight.
namespace {

struct RowsCase {
    const char* name;
    const char* args;  // ffmpeg video options
    // 2 for 4:2:0 and 4:2:2, 4 for yuv410p, whose chroma rows each cover 4 picture rows.
    int stripe;        // rows of each colour: whole chroma rows
};

void PrintTo(const RowsCase& c, std::ostream* os) { *os << c.name; }

class AviBitmapRows : public AviTest, public ::testing::WithParamInterface<RowsCase> {};

struct Depth {
    int bits;
    const char* pixFmt;  // ffmpeg's name of the bitmap's pixel layout
    double floor;        // of a row's mean error: 16 bits may take the next 5-bit step
};
// 16 bits has the looser floor of 4.0. One 5-bit step is 255/31, about 8.2 levels, so rounding on
// either side of ffmpeg's can differ by a step.
const Depth kDepths[] = {{16, "rgb555le", 4.0}, {24, "bgr24", 1.5}, {32, "bgra", 1.5}};

// Blue, green and red of pixel x of a row of the given depth, each of 0 to 255.
void colours(const uint8_t* row, int x, int bits, int out[3]) {
    // A 16-bit pixel is two little-endian bytes with five bits per colour, blue lowest. Each value
    // is scaled to 0..255, so 31 gives 255 and 16 gives 4080/31 = 131.
    if (bits == 16) {
        const unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
        for (int c = 0; c < 3; c++) out[c] = (int)((v >> (5 * c)) & 31) * 255 / 31;
        return;
    }
    // At 24 and 32 bits the first three bytes of each pixel are blue, green and red; the fourth
    // byte of 32-bit pixels is not compared.
    for (int c = 0; c < 3; c++) out[c] = row[x * (bits / 8) + c];
}

}  // namespace

TEST_P(AviBitmapRows, OddHeightsKeepEachRowOnItsChromaRow) {
    const RowsCase& c = GetParam();
    const int frames = 2;
    // Heights 3, 7, 47 and 271 are not a whole number of 2-row chroma rows, and 6 and 46 are not a
    // whole number of the 4-row rows of yuv410p. The widths give rows whose byte length is a
    // multiple of 4 at every depth.
    for (auto [w, h] : {std::pair{36, 3}, {36, 6}, {36, 7}, {36, 46}, {36, 47}, {480, 271}}) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        SCOPED_TRACE(size);
        const std::string p =
            ffmpeg(kvtest::stripesSource(w, h, c.stripe, frames / 10.0) + " " + c.args, size + ".avi");
        std::string outputs;
        // One ffmpeg run decodes the file once per depth, each output through wholeChromaDecode
        // for this height, into packed top-down raw frames.
        for (const Depth& d : kDepths)
            outputs += " -vf " + kvtest::wholeChromaDecode(h, d.pixFmt) + " -f rawvideo -pix_fmt " + d.pixFmt + " " +
                       kvtest::shellQuoted(path(size + "." + d.pixFmt));
        ASSERT_TRUE(kvtest::sh("ffmpeg -nostdin -v error -y -i " + kvtest::shellQuoted(p) + outputs));
        OpenAvi avi(p);
        ASSERT_EQ(avi.result, AVIERR_OK);
        PAVISTREAM vs = avi.stream(streamtypeVIDEO);
        for (const Depth& d : kDepths) {
            SCOPED_TRACE(d.pixFmt);
            const Bytes want = readFile(path(size + "." + d.pixFmt));
            // The reference rows are packed at row bytes and the bitmap rows at stride. With these
            // widths the two are equal, for example 36 pixels at 24 bits give 108 either way.
            const size_t row = (size_t)w * (d.bits / 8), stride = (row + 3) / 4 * 4;
            // Both frames are stored one after the other, h rows each.
            ASSERT_EQ(want.size(), row * h * frames);
            BITMAPINFOHEADER wanted{};
            wanted.biSize = sizeof wanted;
            wanted.biBitCount = (WORD)d.bits;
            GetFrame gf(vs, &wanted);
            ASSERT_NE(gf.g, nullptr);
            // The per-row errors are rebuilt for each frame, and rows over the floor are gathered
            // into wrong, so one failure lists every bad row of every frame.
            std::vector<double> error((size_t)h);
            std::string wrong;
            for (int f = 0; f < frames; f++) {
                const BITMAPINFOHEADER* bi = gf.at(f);
                ASSERT_NE(bi, nullptr);
                ASSERT_EQ(bi->biBitCount, d.bits);
                const uint8_t* pix = reinterpret_cast<const uint8_t*>(bi + 1);
                for (int y = 0; y < h; y++) {
                    error[(size_t)y] = 0;
                    for (int x = 0; x < w; x++) {
                        int ours[3], ref[3];
                        // The bitmap is bottom-up, so picture row y is bitmap row h-1-y. The
                        // reference is top-down, and row y of frame f lies (f*h + y) rows in.
                        colours(pix + stride * (size_t)(h - 1 - y), x, d.bits, ours);
                        colours(want.data() + row * ((size_t)f * h + y), x, d.bits, ref);
                        // Each term is divided by 3w, so the row's total is the mean absolute
                        // error per channel. With w=36, one channel off by 108 adds 1.0.
                        for (int k = 0; k < 3; k++) error[(size_t)y] += std::abs(ours[k] - ref[k]) / (3.0 * w);
                    }
                }
                // columnsAbove gives text naming the rows whose mean error exceeds the depth's
                // floor; empty text means every row passed.
                const std::string bad = kvtest::columnsAbove(error, d.floor);
                if (!bad.empty()) wrong += "\n  frame " + std::to_string(f) + ", rows" + bad;
            }
            EXPECT_TRUE(wrong.empty()) << "bitmap rows off ffmpeg's decode:" << wrong;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, AviBitmapRows,
                         ::testing::Values(RowsCase{"mpeg4_420", "-c:v mpeg4 -q:v 2", 2},
                                           RowsCase{"mjpeg_420", "-c:v mjpeg -q:v 2 -pix_fmt yuvj420p", 2},
                                           RowsCase{"raw_yuv410p", "-c:v rawvideo -pix_fmt yuv410p", 4},
                                           RowsCase{"raw_yuv422p", "-c:v rawvideo -pix_fmt yuv422p", 2}),
                         [](const ::testing::TestParamInfo<RowsCase>& i) { return std::string(i.param.name); });
