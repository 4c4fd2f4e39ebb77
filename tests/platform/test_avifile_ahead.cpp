// Decoding ahead: frames read in order come from the decoder's own thread, and must be
// exactly what a decoder that is asked frame by frame delivers; jumps, closing and broken
// files must not disturb it.

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "avifile_fixture.h"
#include "platform/avifile_decode.h"

using namespace avitest;

namespace {

using Frame = std::optional<Bytes>;  // empty: no bitmap

// The decoder's decode-ahead thread, which it names (the bitmap conversion may run
// threads of its own, which are not counted).
int aheadThreads() { return kvtest::threadsNamed("avi-ahead"); }

Frame take(const BITMAPINFOHEADER* bi) { return bi ? Frame(bitmapBytes(bi)) : Frame(); }

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Every frame from decoders that never see two requests in a row: two of them take turns,
// each stepping two frames, so neither starts decoding ahead.
std::vector<Frame> stepwise(PAVISTREAM vs, LONG frames) {
    std::vector<Frame> out((size_t)frames);
    GetFrame even(vs), odd(vs);
    EXPECT_TRUE(even.g && odd.g);
    if (!even.g || !odd.g) return out;
    for (LONG n = 0; n < frames; n++) out[(size_t)n] = take((n % 2 ? odd : even).at(n));
    return out;
}

// Reads frames in the given order and checks each against want; also checks that the
// bitmap handed out last is left alone by the decoder's thread until the next request.
void readInOrder(GetFrame& gf, const std::vector<LONG>& order, const std::vector<Frame>& want, int pauseEvery) {
    const BITMAPINFOHEADER* last = nullptr;
    Bytes lastCopy;
    for (size_t i = 0; i < order.size(); i++) {
        if (pauseEvery && i % pauseEvery == 0) pause(20);  // let the thread fill the ring
        if (last) ASSERT_TRUE(bitmapBytes(last) == lastCopy) << "bitmap changed before request " << i;
        LONG n = order[i];
        const BITMAPINFOHEADER* bi = gf.at(n);
        ASSERT_EQ(bi != nullptr, want[(size_t)n].has_value()) << "frame " << n << " (request " << i << ")";
        if (bi) {
            lastCopy = bitmapBytes(bi);
            ASSERT_TRUE(lastCopy == *want[(size_t)n]) << "frame " << n << " (request " << i << ")";
        }
        last = bi;
    }
}

std::vector<LONG> upTo(LONG frames) {
    std::vector<LONG> v;
    for (LONG n = 0; n < frames; n++) v.push_back(n);
    return v;
}

class AviAhead : public AviTest {
protected:
    // testsrc frames of the given codec; every frame differs from the one before.
    std::string clip(const std::string& codec, int frames, const std::string& name) {
        return ffmpeg("-f lavfi -i testsrc=size=64x48:rate=25 -frames:v " + std::to_string(frames) + " " + codec,
                      name);
    }
};

}  // namespace

// Random BGRA frames through a lossless codec come back as stored, read in order.
TEST_F(AviAhead, LosslessFramesEqualTheSource) {
    const int w = 96, h = 64, frames = 40;
    const size_t frameBytes = (size_t)w * 4 * h;
    std::mt19937 rng(11);
    Bytes raw(frameBytes * frames);
    for (auto& b : raw) b = (uint8_t)rng();
    std::string p = ffmpegRaw(raw, "bgra", w, h, "-c:v huffyuv -pix_fmt bgra", "lossless.avi");
    OpenAvi avi(p);
    ASSERT_EQ(avi.result, AVIERR_OK);
    GetFrame gf(avi.stream(streamtypeVIDEO));
    ASSERT_NE(gf.g, nullptr);
    for (int f = 0; f < frames; f++) {
        if (f % 9 == 0) pause(20);
        const BITMAPINFOHEADER* bi = gf.at(f);
        ASSERT_NE(bi, nullptr) << f;
        ASSERT_EQ(bi->biBitCount, 32);
        const uint8_t* pix = reinterpret_cast<const uint8_t*>(bi + 1);
        for (int y = 0; y < h; y++)
            ASSERT_EQ(memcmp(pix + (size_t)w * 4 * y, raw.data() + frameBytes * f + (size_t)w * 4 * (h - 1 - y),
                             (size_t)w * 4),
                      0)
                << "frame " << f << " row " << y;
    }
    EXPECT_EQ(gf.at(frames), nullptr);
}

// Sequential reading, and sequential runs broken by jumps of every kind, give the frames of
// a decoder asked frame by frame.
struct OrderCase {
    const char* name;
    const char* codec;
};

class AviAheadOrder : public AviAhead, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(AviAheadOrder, EqualsStepwiseDecoding) {
    const LONG frames = 60;
    std::string p = clip(GetParam().codec, frames, "o.avi");
    OpenAvi avi(p);
    ASSERT_EQ(avi.result, AVIERR_OK);
    PAVISTREAM vs = avi.stream(streamtypeVIDEO);
    ASSERT_EQ(AVIStreamLength(vs), frames);
    std::vector<Frame> want = stepwise(vs, frames);
    for (LONG n = 0; n < frames; n++) ASSERT_TRUE(want[(size_t)n].has_value()) << n;
    for (LONG n = 1; n < frames; n++) ASSERT_TRUE(want[(size_t)n] != want[(size_t)n - 1]) << n << ": fixture frames must differ";

    {
        SCOPED_TRACE("in order");
        GetFrame gf(vs);
        ASSERT_NE(gf.g, nullptr);
        readInOrder(gf, upTo(frames), want, 7);
        EXPECT_EQ(gf.at(frames), nullptr);
        EXPECT_NE(gf.at(frames - 1), nullptr);
    }
    // Runs, repeats, skips into and past the frames decoded ahead, jumps back and far ahead.
    std::vector<LONG> order = {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 11, 12, 13, 17, 18, 19, 40, 41, 42, 43, 44,
                               3, 4, 5, 6, 7, 59, 58, 20, 21, 22, 23, 24, 25, 26, 27, 28, 22, 23, 24, 56, 57, 58, 59};
    {
        SCOPED_TRACE("with jumps, reader keeps pace");
        GetFrame gf(vs);
        readInOrder(gf, order, want, 0);
    }
    {
        SCOPED_TRACE("with jumps, thread runs ahead");
        GetFrame gf(vs);
        readInOrder(gf, order, want, 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, AviAheadOrder,
                         ::testing::Values(OrderCase{"huffyuv", "-c:v huffyuv"},
                                           OrderCase{"mpeg4_bframes", "-c:v mpeg4 -g 8 -bf 2"},
                                           OrderCase{"h264_bframes", "-c:v libx264 -pix_fmt yuv420p -crf 8 -g 10 -bf 3"},
                                           OrderCase{"pal8", "-c:v rawvideo -pix_fmt pal8"}),
                         [](const ::testing::TestParamInfo<OrderCase>& i) { return std::string(i.param.name); });

// Exactly one thread of the decoder's own starts with reading in order, none before, and
// closing ends it whatever it is doing.
TEST_F(AviAhead, CloseEndsTheThreadWhateverItDoes) {
    const LONG frames = 30;
    std::string p = clip("-c:v mpeg4 -g 8 -bf 2", frames, "c.avi");
    OpenAvi avi(p);
    ASSERT_EQ(avi.result, AVIERR_OK);
    PAVISTREAM vs = avi.stream(streamtypeVIDEO);
    const int before = kvtest::threads();
    ASSERT_GT(before, 0);

    struct Case {
        const char* name;
        LONG first, read;  // frames read in order from first before closing
        int waitMs;        // then this long for the thread
        bool ahead;        // the thread runs
    } cases[] = {
        {"no run in order", 5, 1, 0, false},
        {"just started at frame 0", 0, 1, 0, true},
        {"just started later", 7, 2, 0, true},
        {"ring full, thread waiting", 0, 3, 200, true},
        {"thread past the end", 0, frames, 200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PGETFRAME g = AVIStreamGetFrameOpen(vs, nullptr);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(aheadThreads(), 0);
        for (LONG n = c.first; n < c.first + c.read; n++) ASSERT_NE(AVIStreamGetFrame(g, n), nullptr) << n;
        EXPECT_EQ(aheadThreads(), c.ahead ? 1 : 0);
        pause(c.waitMs);
        EXPECT_EQ(AVIStreamGetFrameClose(g), AVIERR_OK);
        EXPECT_EQ(kvtest::threads(), before);
    }
}

// A caller that keeps frames (the AVI converter's workers read several at once) finds each
// of the last `keep` bitmaps as it was delivered while the decoder's thread runs ahead,
// also when it asks to keep more after reading began, and gets every frame right.
TEST_F(AviAhead, KeptBitmapsStayAsDeliveredWhileTheThreadDecodesAhead) {
    const LONG frames = 40;
    std::string p = clip("-c:v mpeg4 -g 8 -bf 2", frames, "k.avi");
    OpenAvi avi(p);
    ASSERT_EQ(avi.result, AVIERR_OK);
    PAVISTREAM vs = avi.stream(streamtypeVIDEO);
    const std::vector<Frame> want = stepwise(vs, frames);
    for (unsigned keep : {1u, 2u, 5u, 9u}) {
        SCOPED_TRACE(testing::Message() << "keep " << keep);
        GetFrame gf(vs);
        ASSERT_NE(gf.g, nullptr);
        ASSERT_NE(gf.at(0), nullptr);  // as the converter reads frame 0 before it knows its pool
        ASSERT_TRUE(avi_keep_frames(gf.g, keep));
        std::vector<std::pair<const BITMAPINFOHEADER*, Bytes>> delivered;
        for (LONG n = 0; n < frames; n++) {
            if (n % 7 == 0) pause(20);  // let the thread fill the ring
            const BITMAPINFOHEADER* bi = gf.at(n);
            ASSERT_NE(bi, nullptr) << n;
            ASSERT_TRUE(bitmapBytes(bi) == *want[(size_t)n]) << "frame " << n;
            delivered.emplace_back(bi, bitmapBytes(bi));
            for (size_t back = 1; back < keep && back <= (size_t)n; back++) {
                const auto& d = delivered[(size_t)n - back];
                ASSERT_TRUE(bitmapBytes(d.first) == d.second) << "frame " << n - (LONG)back << " changed by request " << n;
            }
        }
    }
    EXPECT_FALSE(avi_keep_frames(nullptr, 3));
}

// Asking to keep more frames once the thread has decoded ahead keeps what it decoded:
// those frames were once dropped, and the next request went back to the file (for a
// stream that reorders frames, to its start). Here the file changes under the ring, so
// frames read again from it differ from the ones decoded before.
TEST_F(AviAhead, KeepingMoreFramesKeepsWhatWasDecodedAhead) {
    const LONG frames = 10;
    const size_t frameBytes = (size_t)640 * 480 * 3;  // four ring slots at this size
    std::string p = ffmpeg("-f lavfi -i testsrc=size=640x480:rate=25 -frames:v 10 -c:v rawvideo -pix_fmt bgr24",
                           "keep more.avi");
    OpenAvi avi(p);
    ASSERT_EQ(avi.result, AVIERR_OK);
    PAVISTREAM vs = avi.stream(streamtypeVIDEO);
    const std::vector<Frame> want = stepwise(vs, frames);
    GetFrame gf(vs);
    ASSERT_NE(gf.g, nullptr);
    ASSERT_NE(gf.at(0), nullptr);
    pause(1000);  // the thread fills the ring with frames 1 to 3 (milliseconds, even on a busy machine)
    {
        // Frame 3's pixels on disk become black.
        std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const size_t movi = all.find("movi");
        ASSERT_NE(movi, std::string::npos);
        const size_t third = movi + 4 + 3 * (8 + frameBytes) + 8;
        ASSERT_LT(third + frameBytes, all.size());
        f.seekp((std::streamoff)third);
        f.write(std::string(frameBytes, '\0').data(), (std::streamsize)frameBytes);
        ASSERT_TRUE(f.good());
    }
    ASSERT_TRUE(avi_keep_frames(gf.g, 3));
    for (LONG n = 1; n <= 3; n++) {
        const BITMAPINFOHEADER* bi = gf.at(n);
        ASSERT_NE(bi, nullptr) << n;
        EXPECT_TRUE(bitmapBytes(bi) == *want[(size_t)n]) << "frame " << n << " was decoded again";
    }
}

TEST_F(AviAhead, ManyOpenCloseCyclesLeaveNoThread) {
    std::string p = clip("-c:v mpeg4", 12, "m.avi");
    OpenAvi avi(p);
    ASSERT_EQ(avi.result, AVIERR_OK);
    PAVISTREAM vs = avi.stream(streamtypeVIDEO);
    const int before = kvtest::threads();
    for (int i = 0; i < 40; i++) {
        GetFrame gf(vs);
        ASSERT_NE(gf.g, nullptr);
        for (LONG n = 0; n <= i % 5; n++) ASSERT_NE(gf.at(n), nullptr) << "cycle " << i << " frame " << n;
        if (i % 7 == 0) ASSERT_NE(gf.at(11), nullptr);
    }
    EXPECT_EQ(kvtest::threads(), before);
}

// A file cut inside its frames: the frames that remain and the missing ones come out the
// same with and without decoding ahead, and reading past them ends.
TEST_F(AviAhead, TruncatedFileMidStream) {
    const LONG frames = 50;
    Bytes whole = readFile(clip("-c:v mpeg4 -g 10 -bf 2", frames, "t.avi"));
    ASSERT_GT(whole.size(), 4096u);
    for (double cut : {0.45, 0.8}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        std::string p = path("cut.avi");
        writeFile(p, Bytes(whole.begin(), whole.begin() + (ptrdiff_t)(whole.size() * cut)));
        OpenAvi avi(p);
        ASSERT_EQ(avi.result, AVIERR_OK);
        PAVISTREAM vs = avi.stream(streamtypeVIDEO);
        LONG length = AVIStreamLength(vs);
        ASSERT_GT(length, 0);
        std::vector<Frame> want = stepwise(vs, length);
        ASSERT_TRUE(want[0].has_value());
        GetFrame gf(vs);
        ASSERT_NE(gf.g, nullptr);
        readInOrder(gf, upTo(length), want, 5);
        EXPECT_EQ(gf.at(length), nullptr);
    }
}

// Empty chunks are dropped frames: each one repeats the frame before it, whether it is
// reached in order (the first of a gap once gave no bitmap), by a jump or backwards.
TEST_F(AviAhead, DroppedFramesRepeatThePreviousFrame) {
    const std::string avi = ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=10 -frames:v 20 "
                                   "-vf \"select='not(eq(n\\,3)+eq(n\\,4))'\" -fps_mode passthrough "
                                   "-c:v rawvideo -pix_fmt bgr24",
                                   "gaps.avi");
    OpenAvi f(avi);
    ASSERT_EQ(f.result, AVIERR_OK);
    PAVISTREAM vs = f.stream(streamtypeVIDEO);
    ASSERT_NE(vs, nullptr);
    const LONG frames = AVIStreamLength(vs);
    ASSERT_GE(frames, 7);

    struct Order {
        const char* name;
        std::vector<LONG> frames;
    } orders[] = {
        {"in order", {0, 1, 2, 3, 4, 5, 6}},
        {"jump into the gap", {0, 2, 4, 3, 5}},
        {"backwards", {6, 5, 4, 3, 2}},
    };
    for (const Order& o : orders) {
        GetFrame gf(vs);
        ASSERT_NE(gf.g, nullptr);
        std::map<LONG, Bytes> got;
        for (LONG n : o.frames) {
            const BITMAPINFOHEADER* bi = gf.at(n);
            ASSERT_NE(bi, nullptr) << o.name << ": frame " << n;
            got[n] = bitmapBytes(bi);
        }
        GetFrame ref(vs);
        const BITMAPINFOHEADER* two = ref.at(2);
        ASSERT_NE(two, nullptr);
        const Bytes frame2 = bitmapBytes(two);
        for (LONG n : {3L, 4L})
            if (got.count(n)) EXPECT_TRUE(got[n] == frame2) << o.name << ": frame " << n << " repeats frame 2";
        if (got.count(5)) EXPECT_FALSE(got[5] == frame2) << o.name << ": frame 5 is a new picture";
    }
}
