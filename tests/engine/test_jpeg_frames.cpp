// JPEG frames: what the compression gives, how it decodes, and every way a frame fails.
#include "jpeg_fixture.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

namespace {

// A bottom-up 24-bit bitmap of smooth gradients, the kind of picture video holds.
Bytes gradientBitmap(int width, int height)
{
    // Tests the frame encoder's JPEG output through the JpegOutput fixture: save compresses packed
    // rows, frames returns what was written, and decode gives packed rows back. The helpers build
    // a bottom-up gradient bitmap, measure the PSNR of a decode against it and walk the markers to
    // prove a baseline encoding. The cases cover quality, a frame larger than the initial buffer,
    // frames libjpeg refuses, and rows supplied band by band that must match the whole-frame
    // result.
    size_t stride = CVT_dibRowLength(static_cast<uint16_t>(width), 24);
    Bytes bitmap(stride * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // A row can be longer than width * 3 bytes, so each pixel is addressed through the
            // stride and not the width.
            unsigned char *p = &bitmap[y * stride + x * 3];
            // Blue ramps across and green ramps down; red is a diagonal that wraps every 256
            // steps. At width 160, for example, x = 80 gives blue 127.
            p[0] = static_cast<unsigned char>(x * 255 / width);
            p[1] = static_cast<unsigned char>(y * 255 / height);
            p[2] = static_cast<unsigned char>((x + 2 * y) % 256);
        }
    return bitmap;
}

double psnrAgainstBitmap(const Bytes &bgr, const Bytes &bitmap, int width, int height)
{
    size_t stride = CVT_dibRowLength(static_cast<uint16_t>(width), 24);
    double sum = 0;
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < width * 3; ++i) {
            // Decoded row y is bitmap row height-1-y because the bitmap is stored bottom-up; the
            // decode has width*3 bytes per row, the bitmap has stride bytes.
            double d = double(bgr[size_t(y) * width * 3 + i]) - bitmap[(height - 1 - y) * stride + i];
            sum += d * d;
        }
    double mse = sum / (double(width) * height * 3);
    // Identical images give an mse of 0, so 99 is returned instead of dividing by zero. With mse
    // 6.5, 65025 / 6.5 is about 10004, which gives about 40 dB.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

bool isBaseline(const Bytes &jpeg)
{
    // SOF0 frame header and only 8-bit quantisation tables.
    bool sof0 = false;
    // Starts just past the SOI marker at offset 2 and moves from segment to segment; the
    // big-endian length counts its own two bytes, so the next marker is at i + 2 + length.
    for (size_t i = 2; i + 4 < jpeg.size() && jpeg[i] == 0xFF;) {
        unsigned marker = jpeg[i + 1];
        size_t length = (jpeg[i + 2] << 8) | jpeg[i + 3];
        if (marker == 0xC0)
            sof0 = true;
        // C1 (extended sequential) and C2 (progressive) frames are not baseline.
        if (marker == 0xC1 || marker == 0xC2)
            return false;
        // Each quantisation table is one precision/id byte plus 64 values, 65 bytes in all; a
        // nonzero high nibble means 16-bit values.
        if (marker == 0xDB)
            for (size_t t = i + 4; t < i + 2 + length; t += 65)
                if ((jpeg[t] >> 4) != 0)
                    return false;
        // The entropy-coded data follows SOS, so the walk stops there.
        if (marker == 0xDA)
            break;
        i += 2 + length;
    }
    return sof0;
}

} // namespace

TEST_F(JpegOutput, EachFrameIsOneCompleteBaselineJpegThatDecodesCloseToTheSource)
{
    const int w = 160, h = 120;
    Bytes bitmap = gradientBitmap(w, h);
    Bytes yuv(size_t(w) * h * 3);
    ASSERT_EQ(CVT_dibToYuv(bitmap.data(), yuv.data(), w, h, 24), 1);

    // The order puts quality 100 at written[1] and 50 at written[2], which is the pair the size
    // comparison uses.
    const int qualities[] = {90, 100, 50, 1};
    for (int q : qualities) {
        ASSERT_EQ(save(w, h, q, yuv.data()), 1) << q;
        EXPECT_EQ(CVT_jpegLastError(), CVT_JPEG_ERR_NONE);
    }
    std::vector<Bytes> written = frames();
    ASSERT_EQ(written.size(), 4u);
    for (size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "quality " << qualities[i]);
        const Bytes &jpeg = written[i];
        ASSERT_GT(jpeg.size(), 4u);
        EXPECT_EQ(jpeg[0], 0xFF);
        EXPECT_EQ(jpeg[1], 0xD8);
        EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
        EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
        EXPECT_TRUE(isBaseline(jpeg));
        Bytes bgr = decode(jpeg);
        ASSERT_EQ(bgr.size(), size_t(w) * h * 3);
        // Only qualities 90 and above must come close to the source; 50 and 1 need only decode to
        // full size.
        if (qualities[i] >= 90)
            EXPECT_GT(psnrAgainstBitmap(bgr, bitmap, w, h), 30.0);
    }
    EXPECT_GT(written[1].size(), written[2].size()) << "quality must reach the tables";
}

TEST_F(JpegOutput, FrameLargerThanTheBufferIsKeptWhole)
{
    // Noise at quality 100 compresses to more than the initial buffer.
    const int side = 1600;
    Bytes yuv(size_t(side) * side * 3);
    std::mt19937 rng(3);
    for (unsigned char &b : yuv)
        b = static_cast<unsigned char>(rng());
    ASSERT_EQ(save(side, side, 100, yuv.data()), 1);

    // A small frame after the large one proves that the grown buffer starts again from its
    // beginning.
    Bytes small(16 * 16 * 3, 128);
    ASSERT_EQ(save(16, 16, 90, small.data()), 1);

    std::vector<Bytes> written = frames();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_GT(written[0].size(), size_t(CVT_JPEG_BUFFER_SIZE));
    EXPECT_EQ(decode(written[0]).size(), size_t(side) * side * 3);
    EXPECT_EQ(decode(written[1]).size(), 16u * 16 * 3) << "the next frame starts afresh";
}

TEST_F(JpegOutput, LibjpegErrorFailsTheFrameWritesNothingAndLeavesTheEncoderUsable)
{
    struct Case {
        int width, height;
    } cases[] = {{0, 16}, {16, 0}, {70000, 1}, {-5, 16}};
    Bytes rows(16 * 16 * 3, 100);
    for (const Case &c : cases) {
        EXPECT_EQ(save(c.width, c.height, 90, rows.data()), 0)
            << c.width << "x" << c.height;
        EXPECT_EQ(CVT_jpegLastError(), CVT_JPEG_ERR_LIBJPEG);
    }
    // Failed frames leave nothing in the output.
    EXPECT_TRUE(frames().empty());
    // After the failures, a valid frame still compresses and clears the error.
    ASSERT_EQ(save(16, 16, 90, rows.data()), 1);
    EXPECT_EQ(CVT_jpegLastError(), CVT_JPEG_ERR_NONE);
    EXPECT_EQ(frames().size(), 1u);
}

// Rows made as they are compressed: each band is asked for once, in order, at most
// CVT_JPEG_MAX_BAND rows, into one band's buffer that the next band overwrites (rows
// libjpeg read late would be another band's), and the image is the one CVT_saveJpeg
// makes of the whole frame. Heights around a band, short last bands.
TEST_F(JpegOutput, RowsMadeBandByBandGiveTheImageOfTheWholeFrame)
{
    const int width = 37;
    for (int height : {1, 15, 16, 17, 35, 64}) {
        SCOPED_TRACE(testing::Message() << "height " << height);
        Bytes frame(size_t(width) * height * 3);
        std::mt19937 rng(static_cast<unsigned>(height));
        for (unsigned char &b : frame)
            b = static_cast<unsigned char>(rng());
        struct Band {
            const Bytes *frame;
            size_t row;
            Bytes rows;
            std::vector<std::pair<unsigned, unsigned>> asked;
        } band{&frame, size_t(width) * 3, Bytes(size_t(width) * 3 * CVT_JPEG_MAX_BAND), {}};
        const auto make = [](void *context, unsigned first, unsigned count) -> const unsigned char * {
            auto *b = static_cast<Band *>(context);
            b->asked.emplace_back(first, count);
            // A request larger than the band buffer gets nullptr instead of a copy past its end.
            if (count > CVT_JPEG_MAX_BAND)
                return nullptr;
            // Copies rows first to first+count-1; with first 16 and count 16, the copy starts at
            // byte 16 * 111 = 1776.
            std::copy_n(b->frame->begin() + first * b->row, count * b->row, b->rows.begin());
            return b->rows.data();
        };
        const CVT_JpegRowSource source{make, &band};
        CVT_JpegBuffer banded;
        ASSERT_EQ(CVT_saveJpegFrom(width, height, 80, JCS_YCbCr, &source, &banded), 1);
        // The requests must run in order from row 0 with no gap or overlap, each nonempty and
        // within a band, and they must end at the height.
        unsigned next = 0;
        for (const auto &[first, count] : band.asked) {
            EXPECT_EQ(first, next);
            EXPECT_GT(count, 0u);
            EXPECT_LE(count, unsigned(CVT_JPEG_MAX_BAND));
            next = first + count;
        }
        EXPECT_EQ(next, static_cast<unsigned>(height)) << "every row asked for once";
        ASSERT_EQ(save(width, height, 80, frame.data()), 1);
        // The banded bytes must equal the whole-frame save of the same rows at the same quality.
        EXPECT_TRUE(Bytes(banded.data, banded.data + banded.length) == frames().back());
        CVT_jpegBufferRelease(&banded);
    }
}
