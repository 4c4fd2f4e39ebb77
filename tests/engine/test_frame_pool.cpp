// Frames compressed in parallel: the output file is byte for byte the one the
// converter's own thread writes alone, at every worker count; a Cancel stops at its
// report; no worker outlives the conversion, also after a failure.
#include "video_fixtures.h"

#include "engine/colour_convert.h"
#include "engine/frame_pool.h"

#include "platform/avifile_decode.h"

#include <dirent.h>
#include <sched.h>

#include <random>

using namespace kvtest;

namespace {

// Sets the worker count for one scope and puts the automatic one back.
struct Workers {
    explicit Workers(int n) { CVT_setFrameWorkers(n); }
    ~Workers() { CVT_setFrameWorkers(-1); }
};

// Index entries ("idx1") of the video frames, in order.
std::vector<size_t> videoIndexEntries(const std::vector<unsigned char> &bytes)
{
    std::vector<size_t> entries;
    const size_t idx1 = findTag(bytes, "idx1");
    for (size_t at = idx1 + 8; idx1 != std::string::npos && at + 16 <= bytes.size(); at += 16)
        if (std::memcmp(&bytes[at], "00dc", 4) == 0 || std::memcmp(&bytes[at], "00db", 4) == 0)
            entries.push_back(at);
    return entries;
}

// The output's video chunks, in order.
std::vector<std::vector<unsigned char>> videoChunks(const std::string &file)
{
    std::vector<std::vector<unsigned char>> frames;
    AVF_FILE *in = AVF_openInput(file.c_str(), 0);
    if (in == nullptr)
        return frames;
    std::vector<unsigned char> video(1 << 24), audio(1 << 22);
    int length = 0, kind;
    while ((kind = AVF_readChunk(in, video.data(), static_cast<int>(video.size()), audio.data(),
                                 static_cast<int>(audio.size()), &length)) > 0)
        if (kind == 1)
            frames.emplace_back(video.begin(), video.begin() + length);
    AVF_close(in);
    return frames;
}

struct Fixture {
    const char *name;
    std::string inputs, args;
    int quality;
    std::vector<int> unreadable; // frames whose index entry is made to lie
    std::vector<int> repeats;    // of those, frames that must repeat the frame before them
};

const Fixture kFixtures[] = {
    // Odd sizes at every source depth; 16 bits at its lowest quality.
    {"bgr24_odd_with_sound", videoSource("33x17", "25", 1.2) + " " + audioSource(22050, 1.2),
     "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_u8 -ac 1", 85, {}, {}},
    {"rgb555_odd", videoSource("50x31", "25", 1.0), "-c:v rawvideo -pix_fmt rgb555le", 50, {}, {}},
    {"bgra_odd", videoSource("47x29", "25", 1.0), "-c:v rawvideo -pix_fmt bgra", 100, {}, {}},
    {"mpeg4_with_sound", videoSource("96x64", "25", 2.0) + " " + audioSource(44100, 2.0),
     "-c:v mpeg4 -q:v 3 -c:a pcm_s16le -ac 2", 90, {}, {}},
    // Dropped frames (empty chunks) repeat the frame before them.
    {"dropped_frames", "-f lavfi -i testsrc2=size=35x19:rate=25 -frames:v 30",
     "-vf \"select='not(between(n\\,4\\,6)+eq(n\\,11)+eq(n\\,29))'\" -fps_mode passthrough "
     "-c:v rawvideo -pix_fmt bgr24",
     70, {}, {}},
    // Frames the decoder cannot deliver, one of them right after the first.
    {"undecodable_frames", videoSource("24x18", "25", 1.2), "-c:v rawvideo -pix_fmt bgr24", 85, {1, 9, 10, 20},
     {1, 9, 20}},
    // Noise at quality 100: compressed frames beyond the initial 4,000,000-byte buffer.
    {"frames_beyond_the_buffer", "-f rawvideo -video_size 1600x1600 -pix_fmt bgr24 -framerate 25 -i /dev/urandom",
     "-frames:v 3 -c:v rawvideo -pix_fmt bgr24", 100, {}, {}},
};

class PoolOutput : public testing::TestWithParam<Fixture> {};

TEST_P(PoolOutput, IsByteForByteTheOneThreadEncodersAtEveryWorkerCount)
{
    const Fixture &f = GetParam();
    ScratchDir dir;
    const std::string in = dir.file("in put é.avi");
    makeMedia(f.inputs, f.args + " -f avi", in);
    if (!f.unreadable.empty()) {
        std::vector<unsigned char> bytes = readFile(in);
        const std::vector<size_t> entries = videoIndexEntries(bytes);
        for (int n : f.unreadable) {
            ASSERT_LT(static_cast<size_t>(n), entries.size());
            put32le(bytes, entries[static_cast<size_t>(n)] + 12, 5); // no bitmap of this size
        }
        writeFile(in, bytes);
    }

    std::vector<unsigned char> reference;
    const int counts[] = {0, 1, 2, 5, 9};
    for (int workers : counts) {
        SCOPED_TRACE(testing::Message() << f.name << ", workers " << workers);
        Workers set(workers);
        const std::string out = dir.file("out " + std::to_string(workers) + ".avi");
        CVT_Request request;
        fillRequest(&request, CVT_INPUT_AVI, out, f.quality);
        ASSERT_TRUE(convertVideo(in, out, &request)) << request.errorText;
        const std::vector<unsigned char> bytes = readFile(out);
        if (workers == 0) {
            reference = bytes;
            EXPECT_EQ(decodeErrors(out), "");
            const auto frames = videoChunks(out);
            ASSERT_FALSE(frames.empty());
            if (std::string(f.name) == "frames_beyond_the_buffer")
                EXPECT_GT(frames[0].size(), size_t(CVT_JPEG_BUFFER_SIZE));
            for (int n : f.repeats) {
                ASSERT_LT(static_cast<size_t>(n), frames.size());
                EXPECT_TRUE(frames[static_cast<size_t>(n)] == frames[static_cast<size_t>(n) - 1])
                    << "frame " << n << " repeats the frame before it";
            }
            continue;
        }
        ASSERT_EQ(bytes.size(), reference.size());
        EXPECT_TRUE(bytes == reference) << "output differs from the one-thread encoder's";
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, PoolOutput, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<Fixture> &i) { return std::string(i.param.name); });

// A Cancel at a report stops there even with frames compressed ahead: the output holds
// exactly the frames written before the report, and the cleanup ends every worker.
TEST(PoolCancel, StopsAtTheReportWithFramesAheadAndEndsTheWorkers)
{
    ScratchDir dir;
    const std::string in = dir.file("in.avi"), out = dir.file("out.avi");
    makeMedia(videoSource("64x48", "25", 4.0) + " " + audioSource(44100, 4.0),
              "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le -ac 2 -f avi", in);
    {
        // Threads that libraries or a sanitizer's runtime start once and keep do not count.
        CVT_Request request;
        fillRequest(&request, CVT_INPUT_AVI, out);
        ASSERT_TRUE(convertVideo(in, out, &request));
    }
    const int before = threads();
    for (int workers : {1, 4, 12}) {
        for (int at : {10, 30, 90}) {
            SCOPED_TRACE(testing::Message() << "workers " << workers << ", cancel at " << at << "%");
            Workers set(workers);
            CVT_Request request;
            fillRequest(&request, CVT_INPUT_AVI, out);
            ProgressRecorder progress(&request);
            progress.cancelAt = at;
            EXPECT_EQ(CVT_aviToMjpeg(in.c_str(), out.c_str(), &request), 0);
            EXPECT_EQ(request.errorFlag, 0);
            ASSERT_FALSE(progress.reports.empty());
            EXPECT_EQ(progress.reports.back(), at);
            EXPECT_EQ(CVT_aviCleanup(), 1);
            EXPECT_EQ(threads(), before) << "a thread outlived the conversion";
            // 100 frames: the report of `at` percent came right after frame `at`.
            const std::string order = chunkOrder(out);
            EXPECT_EQ(std::count(order.begin(), order.end(), 'v'), at);
            EXPECT_EQ(order.back(), 'v') << "nothing is written after the report";
            EXPECT_EQ(CVT_aviCleanup(), 1);
        }
    }
}

// A failed write with frames in flight: its text, and no worker left after cleanup.
TEST(PoolFailure, FullDiskWithFramesInFlightGivesTheWriteText)
{
    ScratchDir dir;
    const std::string in = dir.file("in.avi");
    makeMedia(videoSource("64x48", "25", 2.0), "-c:v rawvideo -pix_fmt bgr24 -f avi", in);
    for (int workers : {0, 3}) {
        Workers set(workers);
        ChildResult r = convertWithFileLimit(in, dir.file("out.avi"), CVT_INPUT_AVI, 20000);
        EXPECT_FALSE(r.converted) << "workers " << workers;
        EXPECT_EQ(r.errorText, "Video frame write error.") << "workers " << workers;
    }
    // A pool's workers are threads of their own until it is closed; counted by their
    // name, so that a thread a sanitizer or a library starts meanwhile does not count.
    EXPECT_EQ(threadsNamed("frame-pool"), 0);
    {
        Workers set(4);
        CVT_FramePool *pool = CVT_poolOpen(CVT_frameWorkers(), 16, 16, 24);
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(threadsNamed("frame-pool"), 4);
        CVT_poolClose(pool);
    }
    EXPECT_EQ(threadsNamed("frame-pool"), 0) << "a worker outlived its pool";
}

// The pool itself: frames of every kind (some that libjpeg refuses) come back in their
// order, each with its own result and bytes, as CVT_dibToYuv and CVT_saveJpeg alone
// give them on the whole frame (the pool converts band by band; the height leaves a
// short last band, the width a row that is not a multiple of 4 bytes). The first two
// frames and a later one have no bitmap: black rows with workers (a worker's band
// holds another frame's rows), the rows of the frame before without.
TEST(FramePool, EachFrameGetsItsOwnResultAndBytesWhateverThread)
{
    const int w = 41, h = 35;
    std::mt19937 random(5);
    for (int bits : {16, 24, 32}) {
        for (int workers : {0, 1, 3, 7}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, workers " << workers);
            const size_t bytes = CVT_dibRowLength(w, bits) * h;
            CVT_FramePool *pool = CVT_poolOpen(workers, w, h, bits);
            ASSERT_NE(pool, nullptr);
            EXPECT_EQ(CVT_poolWorkers(pool), workers);
            const int capacity = CVT_poolCapacity(pool);
            EXPECT_GE(capacity, workers);
            EXPECT_LE(capacity, workers + 2) << "frames in flight stay bounded";
            std::vector<std::vector<unsigned char>> inputs;
            std::vector<unsigned char> last(size_t(w) * h * 3); // rows of the last frame converted
            const int frames = 40;
            const auto noBitmap = [](int n) { return n < 2 || n == 20; };
            int waited = 0;
            for (int n = 0; n < frames; ++n) {
                for (; n - waited >= capacity; ++waited) {
                    const CVT_FrameSlot *done = CVT_poolWait(pool, waited);
                    // Every seventh frame is 0 pixels wide: libjpeg refuses it.
                    const int width = waited % 7 == 3 ? 0 : w;
                    CVT_JpegBuffer alone;
                    std::vector<unsigned char> yuv(size_t(w) * h * 3);
                    const std::vector<unsigned char> &dib = inputs[static_cast<size_t>(waited)];
                    if (dib.empty() && workers == 0)
                        yuv = last;
                    if (!dib.empty() && width != 0) {
                        CVT_dibToYuv(dib.data(), yuv.data(), static_cast<uint16_t>(width), h, bits);
                        last = yuv;
                    }
                    const int expected = CVT_saveJpeg(width, h, 50 + waited, JCS_YCbCr, yuv.data(), &alone);
                    EXPECT_EQ(done->ok, expected == 1) << "frame " << waited;
                    if (expected == 1)
                        EXPECT_TRUE(std::equal(alone.data, alone.data + alone.length, done->jpeg.data,
                                               done->jpeg.data + done->jpeg.length) &&
                                    alone.length == done->jpeg.length)
                            << "frame " << waited;
                    CVT_jpegBufferRelease(&alone);
                }
                CVT_FrameSlot *slot = CVT_poolSlot(pool, n);
                std::vector<unsigned char> dib(noBitmap(n) ? 0 : bytes);
                for (unsigned char &b : dib)
                    b = static_cast<unsigned char>(random());
                inputs.push_back(std::move(dib));
                slot->pixels = noBitmap(n) ? nullptr : inputs.back().data(); // rows that outlive the frame
                CVT_poolSubmit(pool, n, n % 7 == 3 ? 0 : w, h, 50 + n);
            }
            for (; waited < frames; ++waited)
                EXPECT_EQ(CVT_poolWait(pool, waited)->ok, waited % 7 != 3) << "frame " << waited;
            CVT_poolClose(pool);
        }
    }
}

// The cores counted are those the process may run on: under taskset -c 0,1 the
// converter must share out two cores, not the machine's (std::thread's count ignores
// the affinity). A decoder whose decoding is the bound takes every core; the workers
// keep the cores they have beside an ordinary decoder.
TEST(FrameWorkers, FollowTheCoresTheProcessMayRunOn)
{
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    struct Case {
        int cores;
        unsigned codecThreads, boundThreads;
        int workers;
    } cases[] = {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 3, 2}, {4, 2, 4, 2}, {6, 4, 6, 2}, {8, 4, 8, 3}};
    for (const Case &c : cases) {
        if (CPU_COUNT(&saved) < c.cores)
            continue;
        cpu_set_t some;
        CPU_ZERO(&some);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < c.cores; ++cpu)
            if (CPU_ISSET(cpu, &saved)) {
                CPU_SET(cpu, &some);
                ++taken;
            }
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        EXPECT_EQ(avi_usable_cores(), static_cast<unsigned>(c.cores));
        EXPECT_EQ(avi_codec_threads(avi_usable_cores(), false), c.codecThreads) << c.cores << " cores";
        EXPECT_EQ(avi_codec_threads(avi_usable_cores(), true), c.boundThreads) << c.cores << " cores";
        EXPECT_EQ(CVT_frameWorkers(), c.workers) << c.cores << " cores";
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

} // namespace
