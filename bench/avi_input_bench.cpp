// avi_input_bench IN.avi [CONSUMER_US [RUNS]]
// Reads every frame of IN.avi in order through the AVI input layer, spending CONSUMER_US
// microseconds of busy work on each frame after it arrives (what an encoder would do),
// and prints frames per second, the time to the first frame and the time the caller then
// spent waiting for frames (near 0 when decoding keeps ahead of the caller's work).
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/avifile.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Busy work that touches the bitmap, so it competes for a core and the cache like an encoder.
unsigned consume(const BITMAPINFOHEADER* bi, long micros) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bi + 1);
    unsigned sum = 0;
    size_t i = 0;
    auto until = Clock::now() + std::chrono::microseconds(micros);
    do {
        for (int k = 0; k < 4096; k++, i = (i + 61) % bi->biSizeImage) sum += p[i];
    } while (Clock::now() < until);
    return sum;
}

int runOnce(const char* path, long consumerMicros) {
    PAVIFILE file = nullptr;
    if (AVIFileOpenA(&file, path, OF_READ, nullptr) != AVIERR_OK) {
        fprintf(stderr, "cannot open %s\n", path);
        return 1;
    }
    PAVISTREAM video = nullptr;
    if (AVIFileGetStream(file, &video, streamtypeVIDEO, 0) != AVIERR_OK) {
        fprintf(stderr, "no video stream in %s\n", path);
        AVIFileRelease(file);
        return 1;
    }
    const LONG frames = AVIStreamLength(video);
    auto start = Clock::now();
    PGETFRAME decoder = AVIStreamGetFrameOpen(video, nullptr);
    if (!decoder) {
        fprintf(stderr, "no decoder for %s\n", path);
        AVIFileRelease(file);
        return 1;
    }
    Clock::duration waited{}, firstWait{};
    LONG missing = 0;
    volatile unsigned sink = 0;
    for (LONG n = 0; n < frames; n++) {
        auto asked = Clock::now();
        auto* bi = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(decoder, n));
        (n == 0 ? firstWait : waited) += Clock::now() - asked;
        if (!bi) {
            missing++;
            continue;
        }
        if (consumerMicros > 0) sink = sink + consume(bi, consumerMicros);
    }
    AVIStreamGetFrameClose(decoder);
    double total = seconds(Clock::now() - start);
    AVIFileRelease(file);
    printf("%ld frames (%ld missing), consumer %ld us/frame: %.3f s, %.1f frames/s, "
           "first frame %.2f ms, then waited %.3f ms/frame\n",
           (long)frames, (long)missing, consumerMicros, total, frames / total, seconds(firstWait) * 1000.0,
           frames > 1 ? seconds(waited) * 1000.0 / (frames - 1) : 0.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s IN.avi [CONSUMER_US [RUNS]]\n", argv[0]);
        return 2;
    }
    long consumerMicros = argc > 2 ? strtol(argv[2], nullptr, 10) : 0;
    int runs = argc > 3 ? atoi(argv[3]) : 1;
    AVIFileInit();
    int rc = 0;
    for (int r = 0; r < runs && rc == 0; r++) rc = runOnce(argv[1], consumerMicros);
    AVIFileExit();
    return rc;
}
