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

// Each column's mean error over the rows and colours of a frame (two top-down bgr24
// frames of w x h).
std::vector<double> columnErrors(const unsigned char *ours, const unsigned char *want, int w, int h)
{
    std::vector<double> mean(static_cast<size_t>(w), 0.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t at = (static_cast<size_t>(y) * w + x) * 3 + c;
                mean[static_cast<size_t>(x)] += std::abs(ours[at] - want[at]) / (3.0 * h);
            }
    return mean;
}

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
        ASSERT_TRUE(sh("ffmpeg -nostdin -v error -y -i " + shellQuoted(out) +
                       " -fps_mode passthrough -f rawvideo -pix_fmt bgr24 " + shellQuoted(got)));
        const Bytes ours = readFile(got);
        ASSERT_EQ(ours.size(), want.size()) << "frames or their size differ";
        std::string wrong;
        for (size_t f = 0; f < 5; ++f) {
            const std::string bad =
                columnsAbove(columnErrors(ours.data() + frameBytes * f, want.data() + frameBytes * f, w, h), 12.0);
            if (!bad.empty())
                wrong += "\n  frame " + std::to_string(f) + ", columns" + bad;
        }
        EXPECT_TRUE(wrong.empty()) << "columns off ffmpeg's decode of the input:" << wrong;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, AviFrameEdges, testing::ValuesIn(kEdgeCases),
                         [](const testing::TestParamInfo<EdgeCase> &i) { return std::string(i.param.name); });
