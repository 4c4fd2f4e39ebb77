// Every frame at every size: the bitmaps of the AVI input layer against ffmpeg's own
// decode of the same file, converted by ffmpeg to the same depth with the same
// sampling (nearest neighbour) and flipped bottom-up, column by column. The
// conversion's vector paths work in groups of pixels, so the width's remainder after a
// multiple of 8 or 16 and the smallest frames are where a strip of columns goes wrong;
// each file is read on one core and on several, which changes the decoder's and the
// conversion's threads.
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "avifile_fixture.h"
#include "tests/support/avi_header_size.h"
#include "tests/support/columns.h"

using namespace avitest;

namespace {

struct Codec {
    const char* name;
    const char* args;  // ffmpeg video options
    int bits;          // depth of the bitmaps the layer gives for it
    bool everySize;    // in the table of frame sizes too, not only the small ones
};

// Each chroma layout and depth the decoders hand out, through everyday codecs.
const Codec kCodecs[] = {
    {"h264", "-c:v libx264 -preset veryfast -pix_fmt yuv420p", 24, true},
    {"mpeg4", "-c:v mpeg4 -q:v 3 -bf 1", 24, true},
    {"mjpeg", "-c:v mjpeg -q:v 3 -pix_fmt yuvj420p", 24, true},
    {"raw_yuv420p", "-c:v rawvideo -pix_fmt yuv420p", 24, true},
    {"raw_yuv422p", "-c:v rawvideo -pix_fmt yuv422p", 24, true},
    {"raw_yuv444p", "-c:v rawvideo -pix_fmt yuv444p -vtag I444", 24, true},  // no tag of its own
    {"ffv1", "-c:v ffv1 -pix_fmt yuv420p", 24, true},
    {"h264_422", "-c:v libx264 -preset veryfast -pix_fmt yuv422p", 24, false},
    {"h264_10bit", "-c:v libx264 -preset veryfast -pix_fmt yuv420p10le", 24, false},
    {"h264_rgb", "-c:v libx264rgb -preset veryfast -pix_fmt bgr24", 24, false},  // planar RGB
    {"mjpeg_422", "-c:v mjpeg -q:v 3 -pix_fmt yuvj422p", 24, false},
    {"raw_yuv411p", "-c:v rawvideo -pix_fmt yuv411p", 24, false},
    {"ffv1_rgb10", "-c:v ffv1 -pix_fmt gbrp10le", 24, false},
    {"ffv1_bgr0", "-c:v ffv1 -pix_fmt bgr0", 24, false},
    {"utvideo_rgb", "-c:v utvideo -pix_fmt gbrp", 24, false},
    {"raw_bgra", "-c:v rawvideo -pix_fmt bgra", 32, false},
    {"raw_rgb555", "-c:v rawvideo -pix_fmt rgb555le", 16, false},
};

struct Size {
    int w, h;
};

// Further codecs found in AVI files, each at an everyday size it takes that is no
// multiple of 16 (and DV at its own two): every decoder gets its frame buffers from the
// input layer, laid out as libavcodec would lay them out.
struct AtSizes {
    Codec codec;
    std::vector<Size> sizes;
};
const AtSizes kEverydayCodecs[] = {
    {{"mpeg2video", "-c:v mpeg2video -q:v 3 -bf 2", 24, false}, {{854, 480}, {328, 240}}},
    {{"msmpeg4v3", "-c:v msmpeg4 -q:v 3", 24, false}, {{854, 480}, {328, 240}}},
    {{"msmpeg4v2", "-c:v msmpeg4v2 -q:v 3", 24, false}, {{328, 240}}},
    {{"wmv2", "-c:v wmv2 -q:v 3", 24, false}, {{854, 480}}},
    {{"flv1", "-c:v flv -q:v 3", 24, false}, {{328, 240}}},
    {{"xvid", "-c:v libxvid -q:v 3", 24, false}, {{854, 480}}},
    {{"hevc", "-c:v libx265 -preset ultrafast -pix_fmt yuv420p -x265-params log-level=none -tag:v HEVC", 24, false},
     {{854, 480}, {328, 240}}},
    {{"huffyuv", "-c:v huffyuv", 24, false}, {{854, 480}, {18, 18}}},
    {{"ffvhuff", "-c:v ffvhuff -pix_fmt yuv420p", 24, false}, {{854, 480}}},
    {{"magicyuv", "-c:v magicyuv -pix_fmt yuv420p", 24, false}, {{854, 480}}},
    {{"dv_pal", "-c:v dvvideo -pix_fmt yuv420p", 24, false}, {{720, 576}}},
    {{"dv_ntsc", "-c:v dvvideo -pix_fmt yuv411p", 24, false}, {{720, 480}}},
    {{"cinepak", "-c:v cinepak", 24, false}, {{328, 240}}},
    {{"msvideo1", "-c:v msvideo1", 16, false}, {{328, 240}}},
    {{"png", "-c:v png", 24, false}, {{328, 240}}},
};

const Size kSmall[] = {{2, 2}, {18, 18}, {34, 20}, {854, 480}};
const Size kLarge[] = {{328, 240}, {1366, 768}, {1912, 1080}};

struct Case {
    Codec codec;
    std::vector<Size> sizes;  // clips of the case
    std::string name;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string sizeName(Size s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

// A case per codec and frame size, and one per codec for every even width from 2 to 48
// at one height.
std::vector<Case> cases() {
    std::vector<Case> v;
    for (const Codec& c : kCodecs) {
        std::vector<Size> sizes(std::begin(kSmall), std::end(kSmall));
        if (c.everySize) sizes.insert(sizes.end(), std::begin(kLarge), std::end(kLarge));
        for (Size s : sizes) v.push_back({c, {s}, std::string(c.name) + "_" + sizeName(s)});
        Case widths{c, {}, std::string(c.name) + "_widths_2_to_48"};
        for (int w = 2; w <= 48; w += 2) widths.sizes.push_back({w, 6});
        v.push_back(widths);
    }
    for (const AtSizes& a : kEverydayCodecs)
        for (Size s : a.sizes) v.push_back({a.codec, {s}, std::string(a.codec.name) + "_" + sizeName(s)});
    return v;
}

// Frames per clip: enough for the decoders' threads and reordering to take part.
int framesFor(Size s) { return (long)s.w * s.h > 300000 ? 3 : 6; }

// Runs body with this thread, and the threads it starts, on the first n cores it may use.
void onCores(unsigned n, const std::function<void()>& body) {
    cpu_set_t all, some;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    CPU_ZERO(&some);
    unsigned taken = 0;
    for (int c = 0; c < CPU_SETSIZE && taken < n; c++)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &some);
            taken++;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    body();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

// 1, 4 and all the cores this process may use: one codec thread and one conversion
// thread, then two codec threads, then as many of both as the layer takes.
std::vector<unsigned> coreCounts() {
    cpu_set_t all;
    const unsigned most = sched_getaffinity(0, sizeof all, &all) == 0 ? (unsigned)CPU_COUNT(&all) : 1;
    std::vector<unsigned> v = {1};
    if (most > 4) v.push_back(4);
    if (most > 1) v.push_back(most);
    return v;
}

// Each column's largest difference from the reference, over its rows and colour values.
// bytes per pixel 2 are RGB555 words (compared as their three 5-bit values), 3 and 4
// blue, green, red (and a fourth byte that is not used).
std::vector<double> columnErrors(const uint8_t* bitmap, const uint8_t* ref, int w, int h, int bytes) {
    const size_t stride = ((size_t)w * bytes + 3) / 4 * 4, refRow = (size_t)w * bytes;
    auto component = [bytes](const uint8_t* px, int c) {
        if (bytes != 2) return (int)px[c];
        const int word = px[0] | px[1] << 8;
        return (word >> (5 * c)) & 31;
    };
    std::vector<double> worst((size_t)w, 0);
    for (int y = 0; y < h; y++) {
        const uint8_t* ours = bitmap + stride * (size_t)(h - 1 - y);  // bottom-up
        const uint8_t* want = ref + refRow * (size_t)y;
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 3; c++) {
                const int d = std::abs(component(ours + x * bytes, c) - component(want + x * bytes, c));
                worst[(size_t)x] = std::max(worst[(size_t)x], (double)d);
            }
    }
    return worst;
}

const char* refFormat(int bits) { return bits == 16 ? "rgb555le" : bits == 32 ? "bgra" : "bgr24"; }

class AviFrameSizes : public AviTest, public ::testing::WithParamInterface<Case> {
protected:
    struct Clip {
        Size size;
        int frames;
        std::string file;
        Bytes ref;  // ffmpeg's decode: every frame, rows top-down, no padding
    };

    // Writes the clips of the case with one run of ffmpeg and decodes them with another.
    std::vector<Clip> clips(const Case& c) {
        std::vector<Clip> out;
        std::string write, decodeIn, decodeOut;
        for (Size s : c.sizes) {
            const std::string n = sizeName(s);
            Clip clip{s, framesFor(s), path("in " + n + ".avi"), {}};
            write += " -f lavfi -i testsrc2=size=" + n + ":rate=10";
            decodeIn += " -threads 1 -i " + kvtest::shellQuoted(clip.file);
            out.push_back(clip);
        }
        for (size_t i = 0; i < out.size(); i++) {
            const std::string stream = " -map " + std::to_string(i) + ":v ";
            // Noise makes every column differ from its neighbours, so a shifted or
            // missing column shows; the large frames, where lossless codecs would take
            // seconds over it, show a wrong strip at an edge all the same.
            const bool large = (long)out[i].size.w * out[i].size.h > 500000;
            write += stream + "-frames:v " + std::to_string(out[i].frames) + (large ? "" : " -vf noise=alls=12:allf=t") +
                     " -threads 1 " + c.codec.args + " " + kvtest::shellQuoted(out[i].file);
            decodeOut += stream + "-fps_mode passthrough -vf scale=flags=neighbor -f rawvideo -pix_fmt " +
                         refFormat(c.codec.bits) + " " +
                         kvtest::shellQuoted(path("ref" + std::to_string(i)));
        }
        // One thread per stream: a run may hold two dozen of them.
        const std::string quiet = "ffmpeg -nostdin -v error -y -filter_threads 1";
        EXPECT_TRUE(kvtest::sh(quiet + write)) << "could not write the clips";
        EXPECT_TRUE(kvtest::sh(quiet + decodeIn + decodeOut)) << "could not decode them";
        for (size_t i = 0; i < out.size(); i++) out[i].ref = readFile(path("ref" + std::to_string(i)));
        return out;
    }
};

}  // namespace

TEST_P(AviFrameSizes, EveryColumnEqualsFfmpegsDecode) {
    const Case& c = GetParam();
    const int bytes = c.codec.bits / 8;
    for (const Clip& clip : clips(c)) {
        const int w = clip.size.w, h = clip.size.h;
        SCOPED_TRACE(sizeName(clip.size));
        const size_t frameBytes = (size_t)w * h * bytes;
        ASSERT_EQ(clip.ref.size(), frameBytes * clip.frames) << "ffmpeg decoded another number of frames";
        for (unsigned cores : coreCounts()) {
            SCOPED_TRACE(std::to_string(cores) + " cores");
            onCores(cores, [&] {
                OpenAvi avi(clip.file);
                ASSERT_EQ(avi.result, AVIERR_OK);
                GetFrame gf(avi.stream(streamtypeVIDEO));
                ASSERT_NE(gf.g, nullptr);
                std::string wrong;  // the columns off ffmpeg's decode, frame by frame
                for (int f = 0; f < clip.frames; f++) {
                    const BITMAPINFOHEADER* bi = gf.at(f);
                    ASSERT_NE(bi, nullptr) << "frame " << f;
                    ASSERT_EQ(bi->biBitCount, c.codec.bits);
                    ASSERT_EQ(bi->biWidth, w);
                    ASSERT_EQ(bi->biHeight, h);
                    // ffmpeg's own conversion and ours run the same arithmetic; the
                    // floor only leaves room for a rounding step between its code paths.
                    const std::string bad = kvtest::columnsAbove(
                        columnErrors(reinterpret_cast<const uint8_t*>(bi + 1), clip.ref.data() + frameBytes * f, w, h,
                                     bytes),
                        2);
                    if (!bad.empty()) wrong += "\n  frame " + std::to_string(f) + ", columns" + bad;
                }
                EXPECT_TRUE(wrong.empty()) << "columns off ffmpeg's decode:" << wrong;
            });
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, AviFrameSizes, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

namespace {

// A file whose headers state another frame size than its pictures have: ffmpeg writes
// the pictures at their size, and the headers are then set as other writers set them.
// VLC rounds the size up to whole macroblocks in all three places; MPEG-4, H.264 and
// MPEG-2 carry their own size, which ffmpeg and players show. DIV3 and WMV2 take theirs
// from the header, and VLC's files of them really are that tall.
struct HeaderCase {
    const char* name;
    const char* args;  // ffmpeg video options
    Size picture;      // as written and as ffmpeg decodes it
    Size header;       // as the headers then state it
    unsigned places;   // where (kvtest::HeaderSizePlace); 0: as ffmpeg wrote them
};

const HeaderCase kHeaderCases[] = {
    {"mpeg4_320x240_as_320x256", "-c:v mpeg4 -q:v 3 -bf 0", {320, 240}, {320, 256}, kvtest::kEveryHeaderSize},
    {"mpeg4_bframes_640x360_as_640x384", "-c:v mpeg4 -q:v 3 -bf 2", {640, 360}, {640, 384},
     kvtest::kEveryHeaderSize},
    {"mpeg4_328x240_as_336x256", "-c:v mpeg4 -q:v 3 -bf 1", {328, 240}, {336, 256}, kvtest::kEveryHeaderSize},
    {"h264_bframes_320x240_as_320x256", "-c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 3", {320, 240},
     {320, 256}, kvtest::kEveryHeaderSize},
    {"h264_640x360_as_640x384", "-c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 0", {640, 360}, {640, 384},
     kvtest::kEveryHeaderSize},
    {"mpeg2_bframes_320x240_as_320x256", "-c:v mpeg2video -q:v 3 -bf 2", {320, 240}, {320, 256},
     kvtest::kEveryHeaderSize},
    {"mpeg2_640x360_as_640x384", "-c:v mpeg2video -q:v 3 -bf 0", {640, 360}, {640, 384}, kvtest::kEveryHeaderSize},
    // Only some places differ.
    {"mpeg4_bitmap_header_only", "-c:v mpeg4 -q:v 3 -bf 1", {320, 240}, {320, 256}, kvtest::kBitmapHeaderSize},
    {"h264_main_and_stream_header_only", "-c:v libx264 -preset veryfast -pix_fmt yuv420p", {640, 360}, {640, 384},
     kvtest::kMainHeaderSize | kvtest::kStreamFrameSize},
    // Headers that leave the size out.
    {"mpeg4_no_size", "-c:v mpeg4 -q:v 3 -bf 1", {320, 240}, {0, 0}, kvtest::kEveryHeaderSize},
    {"h264_no_size", "-c:v libx264 -preset veryfast -pix_fmt yuv420p", {640, 360}, {0, 0},
     kvtest::kEveryHeaderSize},
    // Codecs that take the header's size.
    {"div3_320x256", "-c:v msmpeg4 -q:v 3 -vtag DIV3", {320, 256}, {320, 256}, 0},
    {"div3_640x384", "-c:v msmpeg4 -q:v 3 -vtag DIV3", {640, 384}, {640, 384}, 0},
    {"wmv2_320x256", "-c:v wmv2 -q:v 3", {320, 256}, {320, 256}, 0},
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class PictureSizes : public AviTest {
protected:
    // The bitmaps of `in` have the size of ffmpeg's decode of it, w x h, which
    // AVIFileInfoA gives, and hold its pictures unscaled: every frame and column as
    // ffmpeg decodes the same file.
    void expectFfmpegsPictures(const std::string& in, int w, int h, int frames) {
        const std::string ref = path("ref.raw");
        ASSERT_TRUE(kvtest::sh("ffmpeg -nostdin -v error -y -threads 1 -i " + kvtest::shellQuoted(in) +
                               " -fps_mode passthrough -vf scale=flags=neighbor -f rawvideo -pix_fmt bgr24 " +
                               kvtest::shellQuoted(ref)));
        const Bytes want = readFile(ref);
        const size_t frameBytes = (size_t)w * h * 3;
        ASSERT_EQ(want.size(), frameBytes * frames) << "ffmpeg decoded another size or number of frames";

        OpenAvi avi(in);
        ASSERT_EQ(avi.result, AVIERR_OK);
        AVIFILEINFOA fi;
        ASSERT_EQ(AVIFileInfoA(avi.file, &fi, sizeof fi), AVIERR_OK);
        EXPECT_EQ(fi.dwWidth, (DWORD)w);
        EXPECT_EQ(fi.dwHeight, (DWORD)h);
        ASSERT_EQ(fi.dwLength, (DWORD)frames);
        GetFrame gf(avi.stream(streamtypeVIDEO));
        ASSERT_NE(gf.g, nullptr);
        std::string wrong;
        for (int f = 0; f < frames; f++) {
            const BITMAPINFOHEADER* bi = gf.at(f);
            ASSERT_NE(bi, nullptr) << "frame " << f;
            ASSERT_EQ(bi->biWidth, w) << "frame " << f;
            ASSERT_EQ(bi->biHeight, h) << "frame " << f;
            ASSERT_EQ(bi->biBitCount, 24);
            const std::string bad = kvtest::columnsAbove(
                columnErrors(reinterpret_cast<const uint8_t*>(bi + 1), want.data() + frameBytes * f, w, h, 3), 2);
            if (!bad.empty()) wrong += "\n  frame " + std::to_string(f) + ", columns" + bad;
        }
        EXPECT_TRUE(wrong.empty()) << "columns off ffmpeg's decode:" << wrong;
    }

    // testsrc2 with noise at size through ffmpeg's video options args.
    std::string write(Size size, int frames, const std::string& args, const std::string& name) {
        return ffmpeg("-f lavfi -i testsrc2=size=" + sizeName(size) + ":rate=10 -vf noise=alls=12:allf=t -frames:v " +
                          std::to_string(frames) + " -threads 1 " + args,
                      name);
    }
};

class AviHeaderSizes : public PictureSizes, public ::testing::WithParamInterface<HeaderCase> {};

}  // namespace

// The bitmaps have the pictures' size and hold them unscaled.
TEST_P(AviHeaderSizes, HeaderSizeUnlikeThePictureStretchesIt) {
    const HeaderCase& c = GetParam();
    constexpr int kFrames = 8;
    const std::string in = write(c.picture, kFrames, c.args, std::string("vlc \u00e9crit ") + c.name + ".avi");
    if (c.places) kvtest::setHeaderSize(in, c.header.w, c.header.h, c.places);
    expectFfmpegsPictures(in, c.picture.w, c.picture.h, kFrames);
}

INSTANTIATE_TEST_SUITE_P(Writers, AviHeaderSizes, ::testing::ValuesIn(kHeaderCases),
                         [](const ::testing::TestParamInfo<HeaderCase>& i) { return std::string(i.param.name); });

// H.264 coded in whole macroblocks under a header a few rows or columns smaller, within
// the last macroblock, and no cropping in the stream: libavcodec's decoder crops its
// pictures to the header's size, which ffmpeg shows. The parser's coded size was taken
// and each picture stretched to it.
TEST_F(PictureSizes, HeaderSmallerThanTheCodedPictureWasStretched) {
    const struct {
        const char* name;
        const char* args;
        Size coded, header;  // the header's size is the decoded one
        int frames;
    } cases[] = {
        {"64x48 as 64x40", "-c:v libx264 -preset veryfast -pix_fmt yuv420p", {64, 48}, {64, 40}, 8},
        {"64x48 as 60x44, no B-frames", "-c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 0", {64, 48}, {60, 44}, 8},
        {"1920x1088 as 1920x1080", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p", {1920, 1088}, {1920, 1080}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = write(c.coded, c.frames, c.args, std::string("cadr\u00e9 ") + c.name + ".avi");
        kvtest::setHeaderSize(in, c.header.w, c.header.h, kvtest::kEveryHeaderSize);
        expectFfmpegsPictures(in, c.header.w, c.header.h, c.frames);
    }
}

// A codec that takes its size from the header cannot decode without one: no size and
// no decoder, rather than bitmaps of a guessed size.
TEST_F(AviTest, HeaderWithoutASizeForACodecThatNeedsOneGivesNoDecoder) {
    const std::string in = ffmpeg("-f lavfi -i testsrc2=size=320x256:rate=10 -frames:v 4 -c:v msmpeg4 -vtag DIV3",
                                  "sans taille \u00e9.avi");
    kvtest::setHeaderSize(in, 0, 0, kvtest::kEveryHeaderSize);
    OpenAvi avi(in);
    ASSERT_EQ(avi.result, AVIERR_OK);
    AVIFILEINFOA fi;
    ASSERT_EQ(AVIFileInfoA(avi.file, &fi, sizeof fi), AVIERR_OK);
    EXPECT_EQ(fi.dwWidth, 0u);
    EXPECT_EQ(fi.dwHeight, 0u);
    GetFrame gf(avi.stream(streamtypeVIDEO));
    EXPECT_EQ(gf.g, nullptr);
}
