// The edges of every frame through the whole AVI conversion: each output frame, as
// ffmpeg decodes our Motion-JPEG, against ffmpeg's decode of the input, column by
// column, at widths that are not a whole number of the conversion's pixel groups, with
// the converter compressing on its own thread and on one and three workers. The
// colour conversion is our own arithmetic, not ffmpeg's, and JPEG is lossy, so the
// floor is on each column's mean error: a strip of black or shifted columns is far
// above it.
#include "video_fixtures.h"

#include "engine/frame_pool.h"
#include "tests/support/columns.h"

#include <algorithm>
#include <cmath>

using namespace kvtest;

namespace {

struct EdgeCase {
    const char *name;
    const char *size;
    const char *video; // ffmpeg video options
};

const EdgeCase kEdgeCases[] = {
    {"h264_854x480", "854x480", "-c:v libx264 -preset veryfast -pix_fmt yuv420p"},
    {"mpeg4_1366x768", "1366x768", "-c:v mpeg4 -q:v 2"},
    {"h264_328x240", "328x240", "-c:v libx264 -preset veryfast -pix_fmt yuv420p"},
    {"mjpeg_18x18", "18x18", "-c:v mjpeg -q:v 2 -pix_fmt yuvj420p"},
    {"mjpeg_2x2", "2x2", "-c:v mjpeg -q:v 2 -pix_fmt yuvj420p"},
    {"raw_yuv422p_34x20", "34x20", "-c:v rawvideo -pix_fmt yuv422p"},
};

void PrintTo(const EdgeCase &c, std::ostream *os) { *os << c.name; }

class AviFrameEdges : public testing::TestWithParam<EdgeCase> {};

} // namespace

TEST_P(AviFrameEdges, EveryOutputColumnFollowsTheInput)
{
    const EdgeCase &c = GetParam();
    ScratchDir dir("edges", true);
    const std::string in = dir.file("in.avi"), ref = dir.file("ref.raw");
    makeMedia(videoSource(c.size, "10", 0.5), c.video, in);
    ASSERT_TRUE(sh("ffmpeg -nostdin -v error -y -i " + shellQuoted(in) +
                   " -fps_mode passthrough -vf scale=flags=neighbor -f rawvideo -pix_fmt bgr24 " + shellQuoted(ref)));
    const Bytes want = readFile(ref);
    int w = 0, h = 0;
    ASSERT_EQ(std::sscanf(c.size, "%dx%d", &w, &h), 2);
    const size_t frameBytes = static_cast<size_t>(w) * h * 3;
    ASSERT_EQ(want.size(), frameBytes * 5);

    for (int workers : {0, 1, 3}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        const std::string out = dir.file("out " + std::to_string(workers) + ".avi"), got = dir.file("out.raw");
        CVT_setFrameWorkers(workers);
        CVT_Request request;
        fillRequest(&request, CVT_INPUT_AVI, out, 100);
        const bool ok = convertVideo(in, out, &request);
        CVT_setFrameWorkers(-1);
        ASSERT_TRUE(ok) << request.errorText;
        ASSERT_TRUE(decodeFramesBgr24(out, got));
        const Bytes ours = readFile(got);
        ASSERT_EQ(ours.size(), want.size()) << "frames or their size differ";
        const std::string wrong = framesOff(ours, want, w, h, Along::Columns, 12.0);
        EXPECT_TRUE(wrong.empty()) << "columns off ffmpeg's decode of the input:" << wrong;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, AviFrameEdges, testing::ValuesIn(kEdgeCases),
                         [](const testing::TestParamInfo<EdgeCase> &i) { return std::string(i.param.name); });

// The rows of every frame at heights that are and are not a whole number of chroma rows,
// in each chroma layout the decoders give: stripes of colour whose edges each layout
// keeps, through the whole conversion, against ffmpeg's decode of the input with each
// row on its own chroma row (wholeChromaDecode).
namespace {

struct Layout {
    const char *name;
    const char *video;  // ffmpeg video options
    int stripe;         // rows of each colour: whole chroma rows of the input and of our 4:2:0 output
};

const Layout kLayouts[] = {
    {"mpeg4_420", "-c:v mpeg4 -q:v 2", 2},
    {"mjpeg_420", "-c:v mjpeg -q:v 2 -pix_fmt yuvj420p", 2},
    {"mjpeg_422", "-c:v mjpeg -q:v 2 -pix_fmt yuvj422p", 2},
    {"raw_yuv422p", "-c:v rawvideo -pix_fmt yuv422p", 2},
    {"raw_yuv444p", "-c:v rawvideo -pix_fmt yuv444p -vtag I444", 2}, // no tag of its own
    {"raw_yuv411p", "-c:v rawvideo -pix_fmt yuv411p", 2},
    {"raw_yuv410p", "-c:v rawvideo -pix_fmt yuv410p", 4},
};

void PrintTo(const Layout &l, std::ostream *os) { *os << l.name; }

struct Clip {
    int w, h;
};

// Every height from 2 to 48 in a narrow frame, and everyday heights of one row more
// than a whole number of chroma rows; the widths take both ways of the conversion into
// the bitmap (whole vector groups or not) and are whole chroma columns of 4:1:1.
std::vector<Clip> clips()
{
    std::vector<Clip> v;
    for (int h = 2; h <= 48; ++h)
        v.push_back({36, h});
    for (Clip c : {Clip{320, 241}, Clip{480, 271}, Clip{720, 405}, Clip{1920, 1081}})
        v.push_back(c);
    return v;
}

constexpr int kClipFrames = 2;

std::string clipName(const char *what, Clip c)
{
    return std::string(what) + " " + std::to_string(c.w) + "x" + std::to_string(c.h);
}

// ffmpeg decodes each of files into bgr24, each row with its own chroma row, all in one
// run; the frames of each file.
std::vector<Bytes> decodeRows(const std::vector<std::string> &files, const std::vector<Clip> &sizes)
{
    std::string inputs, outputs;
    for (size_t i = 0; i < files.size(); ++i) {
        inputs += " -i " + shellQuoted(files[i]);
        outputs += " -map " + std::to_string(i) + ":v -fps_mode passthrough -vf " +
                   wholeChromaDecode(sizes[i].h, "bgr24") + " -f rawvideo -pix_fmt bgr24 " + shellQuoted(files[i] + ".raw");
    }
    std::vector<Bytes> frames;
    if (!sh("ffmpeg -nostdin -v error -y" + inputs + outputs))
        return frames;
    for (const std::string &f : files)
        frames.push_back(readFile(f + ".raw"));
    return frames;
}

class AviFrameRows : public testing::TestWithParam<Layout> {};

} // namespace

TEST_P(AviFrameRows, OddHeightsSmearColourEdges)
{
    const Layout &l = GetParam();
    ScratchDir dir("rows", true);
    const std::vector<Clip> sizes = clips();
    int maxW = 0, maxH = 0;
    for (Clip c : sizes) {
        maxW = std::max(maxW, c.w);
        maxH = std::max(maxH, c.h);
    }
    // Every clip cut from the top left of one picture in one run of ffmpeg.
    std::string graph = "[0:v]split=" + std::to_string(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i)
        graph += "[s" + std::to_string(i) + "]";
    std::string outputs;
    std::vector<std::string> in, out;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string n = std::to_string(i);
        graph += ";[s" + n + "]crop=" + std::to_string(sizes[i].w) + ":" + std::to_string(sizes[i].h) + ":0:0[c" + n +
                 "]";
        in.push_back(dir.file(clipName("in", sizes[i]) + ".avi"));
        out.push_back(dir.file(clipName("out", sizes[i]) + ".avi"));
        outputs += " -map \"[c" + n + "]\" " + l.video + " " + shellQuoted(in.back());
    }
    ASSERT_TRUE(sh("ffmpeg -nostdin -v error -y " + stripesSource(maxW, maxH, l.stripe, kClipFrames / 10.0) +
                   " -filter_complex \"" + graph + "\"" + outputs));
    const std::vector<Bytes> want = decodeRows(in, sizes);
    ASSERT_EQ(want.size(), sizes.size());

    for (size_t i = 0; i < sizes.size(); ++i) {
        CVT_Request request;
        fillRequest(&request, CVT_INPUT_AVI, out[i], 100);
        ASSERT_TRUE(convertVideo(in[i], out[i], &request)) << out[i] << ": " << request.errorText;
    }
    const std::vector<Bytes> ours = decodeRows(out, sizes);
    ASSERT_EQ(ours.size(), sizes.size());

    std::string wrong;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const int w = sizes[i].w, h = sizes[i].h;
        const size_t frameBytes = static_cast<size_t>(w) * h * 3;
        if (want[i].size() != frameBytes * kClipFrames || ours[i].size() != want[i].size()) {
            wrong += "\n  " + clipName("", sizes[i]) + ": frames or their size differ";
            continue;
        }
        wrong += framesOff(ours[i], want[i], w, h, Along::Rows, 6.0, clipName("", sizes[i]) + " ");
    }
    EXPECT_TRUE(wrong.empty()) << "rows off ffmpeg's decode of the input:" << wrong;
}

INSTANTIATE_TEST_SUITE_P(Layouts, AviFrameRows, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<Layout> &i) { return std::string(i.param.name); });

// A video stream whose header starts it late (dwStart): its chunks still hold frames 0
// on, which the decoder looked for at the start's timestamps and never found, so the
// file was refused with "Could not find video CODEC.". Every frame is converted once,
// in order, as ffmpeg decodes the file without the start.
TEST(AviVideoStart, VideoStreamThatStartsLateWasRefused)
{
    const struct {
        const char *name;
        const char *video;
        uint32_t start;
    } cases[] = {
        {"mpeg4", "-c:v mpeg4 -q:v 2", 10},
        {"mpeg4 with B-frames", "-c:v mpeg4 -q:v 2 -bf 2 -vtag XVID", 7},
        {"h264", "-c:v libx264 -preset veryfast -pix_fmt yuv420p", 25},
        {"mjpeg, a start of 2^31", "-c:v mjpeg -q:v 2 -pix_fmt yuvj420p", 0x80000000u},
    };
    const int w = 64, h = 48, frames = 12;
    const size_t frameBytes = static_cast<size_t>(w) * h * 3;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir("video start", true);
        const std::string in = dir.file("entrée tard.avi"), ref = dir.file("ref.raw"), got = dir.file("out.raw");
        const std::string out = dir.file("sortie é.avi");
        makeMedia(videoSource("64x48", "24", 0.5), c.video, in);
        ASSERT_TRUE(sh("ffmpeg -nostdin -v error -y -i " + shellQuoted(in) +
                       " -fps_mode passthrough -vf scale=flags=neighbor -f rawvideo -pix_fmt bgr24 " + shellQuoted(ref)));
        const Bytes want = readFile(ref);
        ASSERT_EQ(want.size(), frameBytes * frames);
        Bytes b = readFile(in);
        const size_t vids = findTag(b, "vids");
        ASSERT_TRUE(vids != std::string::npos && vids >= 8 && tagAt(b, vids - 8) == "strh");
        put32le(b, vids + 28, c.start); // dwStart
        writeFile(in, b);

        CVT_Request request;
        fillRequest(&request, CVT_INPUT_AVI, out, 100);
        ASSERT_TRUE(convertVideo(in, out, &request)) << request.errorText;
        ASSERT_TRUE(decodeFramesBgr24(out, got));
        const Bytes ours = readFile(got);
        ASSERT_EQ(ours.size(), want.size()) << "frames or their size differ";
        const std::string wrong = framesOff(ours, want, w, h, Along::Rows, 12.0);
        EXPECT_TRUE(wrong.empty()) << "rows off ffmpeg's decode of the input:" << wrong;
    }
}
