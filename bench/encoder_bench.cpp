// Colour conversion versus JPEG compression time per frame, for 640x480 and
// 1280x720 frames of every source depth. The conversion should take at most
// 0.35 times the compression. Usage: encoder_bench [frames per measurement]
#include "engine/colour_convert.h"
#include "engine/jpeg_compress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A camera-like picture: smooth gradients with mild noise.
std::vector<unsigned char> makeBitmap(int width, int height, int bpp)
{
    // Rows take their length from CVT_dibRowLength, so the bitmap has the row layout the converter
    // is given the same width and depth for.
    size_t stride = CVT_dibRowLength(static_cast<uint16_t>(width), bpp);
    std::vector<unsigned char> bitmap(stride * height);
    // A fixed seed gives every run, size and depth the same noise, so timings stay comparable
    // between runs.
    std::mt19937 rng(1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // rng() % 17 is 0..16, so noise is -8..8.
            int noise = static_cast<int>(rng() % 17) - 8;
            // The clamp keeps channels in 0..255 after the noise: at x = 0 with noise -8, red
            // would be -8 and becomes 0.
            int r = std::clamp(x * 255 / width + noise, 0, 255);
            int g = std::clamp(y * 255 / height + noise, 0, 255);
            int b = std::clamp((x + y) * 255 / (width + height) - noise, 0, 255);
            unsigned char *p = &bitmap[y * stride + x * (bpp / 8)];
            if (bpp == 16) {
                // Five bits per channel packed as red, green, blue from bit 10 down, stored low
                // byte first: r = 255, g = b = 0 gives 31 << 10 = 0x7C00, so p[0] = 0x00, p[1] =
                // 0x7C.
                unsigned w = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
                p[0] = w & 0xFF;
                p[1] = w >> 8;
            } else {
                // 24- and 32-bit pixels are stored blue, green, red; the fourth byte of a 32-bit
                // pixel is left 0.
                p[0] = b;
                p[1] = g;
                p[2] = r;
                if (bpp == 32)
                    p[3] = 0;
            }
        }
    return bitmap;
}

// Best of several runs of fn, in milliseconds per call.
template <typename F> double bestMs(int calls, F fn)
{
    double best = 1e30;
    // Keeping the fastest of five runs discounts runs slowed by other load.
    for (int run = 0; run < 5; ++run) {
        auto start = Clock::now();
        for (int i = 0; i < calls; ++i)
            fn();
        std::chrono::duration<double, std::milli> took = Clock::now() - start;
        best = std::min(best, took.count() / calls);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    // At least one call per run: a non-numeric argument gives atoi 0, raised to 1.
    int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    CVT_JpegBuffer out;

    const struct {
        int width, height;
    } sizes[] = {{640, 480}, {1280, 720}};
    double worst = 0;
    std::printf("%-10s %4s %12s %12s %8s\n", "frame", "bpp", "yuv ms", "jpeg ms", "ratio");
    for (const auto &s : sizes)
        for (int bpp : {16, 24, 32}) {
            std::vector<unsigned char> bitmap = makeBitmap(s.width, s.height, bpp);
            // Three bytes per pixel with no row padding, the layout CVT_saveJpeg is handed.
            std::vector<unsigned char> yuv(size_t(s.width) * s.height * 3);
            double yuvMs = bestMs(calls, [&] {
                CVT_dibToYuv(bitmap.data(), yuv.data(), static_cast<uint16_t>(s.width),
                             static_cast<uint16_t>(s.height), bpp);
            });
            double jpegMs = bestMs(calls, [&] {
                if (!CVT_saveJpeg(s.width, s.height, 90, JCS_YCbCr, yuv.data(), &out))
                    std::fprintf(stderr, "frame not compressed\n");
            });
            // A ratio above 0.35 misses the target; worst keeps the largest over all sizes and
            // depths, and is only printed, as the exit status is always 0.
            double ratio = yuvMs / jpegMs;
            worst = std::max(worst, ratio);
            std::printf("%4dx%-5d %4d %12.3f %12.3f %8.3f\n", s.width, s.height, bpp, yuvMs, jpegMs,
                        ratio);
        }
    std::printf("worst ratio %.3f (target <= 0.35)\n", worst);
    CVT_jpegBufferRelease(&out);
    return 0;
}
