// Bitmap to YCbCr: byte-exact against the integer formula, row order, padding.
#include "engine/colour_convert.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

namespace {

struct Yuv {
    int y, cb, cr;
    bool operator==(const Yuv &o) const { return y == o.y && cb == o.cb && cr == o.cr; }
};

std::ostream &operator<<(std::ostream &os, const Yuv &v)
{
    return os << "(" << v.y << ", " << v.cb << ", " << v.cr << ")";
}

// The conversion as written down: signed ints, division truncating toward zero.
Yuv formula(int r, int g, int b)
{
    int y = (256 * g + 130 * r + 50 * b) / 438;
    return {y, (b - y) * 127 / 226 + 127, (r - y) * 127 / 179 + 127};
}

int expand5(int c) { return c * 8 + 7; }

Yuv formula555(unsigned word)
{
    return formula(expand5((word >> 10) & 31), expand5((word >> 5) & 31), expand5(word & 31));
}

Yuv at(const std::vector<unsigned char> &yuv, size_t pixel)
{
    return {yuv[3 * pixel], yuv[3 * pixel + 1], yuv[3 * pixel + 2]};
}

// Writes colour 0xRRGGBB as one source pixel of the given depth; the 16-bit
// form takes the low 16 bits as the pixel word, the 32-bit form gets a junk byte.
void putPixel(unsigned char *p, int bpp, uint32_t value)
{
    switch (bpp) {
    case 16:
        p[0] = value & 0xFF;
        p[1] = (value >> 8) & 0xFF;
        break;
    case 24:
    case 32:
        p[0] = value & 0xFF;         // blue
        p[1] = (value >> 8) & 0xFF;  // green
        p[2] = (value >> 16) & 0xFF; // red
        if (bpp == 32)
            p[3] = static_cast<unsigned char>(value * 2654435761u >> 24);
        break;
    }
}

Yuv expected(int bpp, uint32_t value)
{
    if (bpp == 16)
        return formula555(value & 0xFFFF);
    return formula((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

typedef int (*Converter)(const void *, unsigned char *, uint16_t, uint16_t, int);

// Every value of a depth once: a square bitmap whose top-down pixel i holds
// value i, so any mix-up of rows or components shows at a known pixel. Both the
// fastest and the portable loops must give the formula's bytes.
void checkEveryValue(int bpp, unsigned side)
{
    const size_t stride = side * (bpp / 8); // multiple of 4 for these sides
    std::vector<unsigned char> src(stride * side);
    for (unsigned row = 0; row < side; ++row)
        for (unsigned x = 0; x < side; ++x)
            putPixel(&src[(side - 1 - row) * stride + x * (bpp / 8)], bpp, row * side + x);

    for (Converter convert : {CVT_dibToYuv, CVT_dibToYuvPortable}) {
        SCOPED_TRACE(convert == CVT_dibToYuv ? "fastest loops" : "portable loops");
        std::vector<unsigned char> yuv(size_t(side) * side * 3);
        ASSERT_EQ(convert(src.data(), yuv.data(), side, side, bpp), 1);
        size_t mismatches = 0;
        for (uint32_t i = 0; i < side * side; ++i) {
            Yuv want = expected(bpp, i);
            if (!(at(yuv, i) == want) && ++mismatches <= 5)
                ADD_FAILURE() << bpp << " bpp value 0x" << std::hex << i << std::dec
                              << ": got " << at(yuv, i) << " want " << want;
        }
        EXPECT_EQ(mismatches, 0u);
    }
}

} // namespace

TEST(DibToYuv, EveryTwentyFourBitColourMatchesTheFormula) { checkEveryValue(24, 4096); }

TEST(DibToYuv, EveryThirtyTwoBitColourMatchesTheFormulaIgnoringTheFourthByte)
{
    checkEveryValue(32, 4096);
}

TEST(DibToYuv, EverySixteenBitWordMatchesTheFormula) { checkEveryValue(16, 256); }

TEST(DibToYuv, NamedColours)
{
    struct Case {
        int bpp;
        uint32_t value; // 0xRRGGBB, or the pixel word for 16 bits
        Yuv want;
    } cases[] = {
        {24, 0xFFFFFF, {253, 128, 128}}, {24, 0x000000, {0, 127, 127}},
        {24, 0xFF0000, {75, 85, 254}},   {24, 0x00FF00, {149, 44, 22}},
        {24, 0x0000FF, {29, 254, 107}},  {32, 0xFFFFFF, {253, 128, 128}},
        {32, 0xFF0000, {75, 85, 254}},   {16, 0x7FFF, {253, 128, 128}},
        {16, 0x0000, {6, 127, 127}},     {16, 0x8000, {6, 127, 127}},
        {16, 0x7C00, {80, 86, 251}},
    };
    for (const Case &c : cases) {
        std::array<unsigned char, 4> src{};
        putPixel(src.data(), c.bpp, c.value);
        std::vector<unsigned char> yuv(3);
        ASSERT_EQ(CVT_dibToYuv(src.data(), yuv.data(), 1, 1, c.bpp), 1);
        EXPECT_EQ(at(yuv, 0), c.want) << c.bpp << " bpp 0x" << std::hex << c.value;
    }
}

TEST(DibToYuv, TwoByTwoBitmapIsTurnedTopDown)
{
    // Bottom row (first in memory) black, top row white; 24-bit rows pad to 8 bytes.
    const unsigned char src[16] = {0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0};
    std::vector<unsigned char> yuv(12);
    ASSERT_EQ(CVT_dibToYuv(src, yuv.data(), 2, 2, 24), 1);
    const std::vector<unsigned char> want = {253, 128, 128, 253, 128, 128, 0, 127, 127, 0, 127, 127};
    EXPECT_EQ(yuv, want);
}

TEST(DibToYuv, RowLengthsArePaddedToFourBytes)
{
    struct Case {
        int bpp;
        uint16_t width;
        size_t length;
    } cases[] = {{24, 1, 4}, {24, 2, 8}, {24, 3, 12}, {24, 5, 16},
                 {16, 3, 8}, {16, 1, 4}, {32, 1, 4},  {24, 65535, 196608}};
    for (const Case &c : cases)
        EXPECT_EQ(CVT_dibRowLength(c.width, c.bpp), c.length) << c.bpp << " bpp width " << c.width;
}

// Odd widths leave padding at the end of each source row; the padding must be
// skipped, never converted, and nothing read beyond the last row's padding.
// Widths around the converter's internal pass length catch seams between passes.
TEST(DibToYuv, OddWidthsSkipRowPaddingAndStayInsideTheBitmap)
{
    struct Case {
        int bpp;
        uint16_t width, height;
        size_t stride;
    } cases[] = {
        {24, 1, 3, 4},     {24, 3, 2, 12},    {24, 5, 3, 16},    {16, 3, 4, 8},
        {16, 1, 2, 4},     {32, 1, 3, 4},     {24, 255, 2, 768}, {24, 257, 3, 772},
        {16, 513, 2, 1028}, {32, 300, 2, 1200},
    };
    std::mt19937 rng(7);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpp << " bpp " << c.width << "x" << c.height);
        // Exactly sized, so the sanitizer sees any read past the bitmap.
        std::vector<unsigned char> src(c.stride * c.height, 0xEE);
        std::vector<uint32_t> colour(size_t(c.width) * c.height);
        for (unsigned row = 0; row < c.height; ++row)
            for (unsigned x = 0; x < c.width; ++x) {
                uint32_t v = rng() & 0xFFFFFF;
                colour[row * c.width + x] = v;
                putPixel(&src[(c.height - 1 - row) * c.stride + x * (c.bpp / 8)], c.bpp, v);
            }
        std::vector<unsigned char> yuv(colour.size() * 3 + 1, 0x5A);
        ASSERT_EQ(CVT_dibToYuv(src.data(), yuv.data(), c.width, c.height, c.bpp), 1);
        for (size_t i = 0; i < colour.size(); ++i)
            ASSERT_EQ(at(yuv, i), expected(c.bpp, colour[i])) << "pixel " << i;
        EXPECT_EQ(yuv.back(), 0x5A) << "wrote past the frame";
    }
}

TEST(DibToYuv, RefusedDepthsWriteNothingAndDoNotEndTheProgram)
{
    const unsigned char src[64] = {};
    for (int bpp : {1, 4, 8, 0, 15, 48, -24}) {
        std::vector<unsigned char> yuv(12, 0xAB);
        EXPECT_EQ(CVT_dibToYuv(src, yuv.data(), 2, 2, bpp), 0) << bpp;
        EXPECT_EQ(yuv, std::vector<unsigned char>(12, 0xAB)) << bpp;
    }
}

TEST(DibToYuv, EmptyFrameAndNullBuffers)
{
    unsigned char src[4] = {}, yuv[3] = {9, 9, 9};
    EXPECT_EQ(CVT_dibToYuv(src, yuv, 0, 5, 24), 1);
    EXPECT_EQ(CVT_dibToYuv(src, yuv, 5, 0, 24), 1);
    EXPECT_EQ(yuv[0], 9);
    EXPECT_EQ(CVT_dibToYuv(nullptr, yuv, 1, 1, 24), 0);
    EXPECT_EQ(CVT_dibToYuv(src, nullptr, 1, 1, 24), 0);
}
