// Arbitrary bytes as an AVI input file: open, read the information, decode a few frames
// and read some stored audio, as the AVI converter does. Work per input stays bounded.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_scratch.h"
#include "platform/avifile.h"

namespace {

void readFrames(PAVISTREAM vs, const AVIFILEINFOA& fi) {
    // Keep the bitmaps small so that one input cannot take long.
    if ((uint64_t)fi.dwWidth * fi.dwHeight > 256 * 256) return;
    PGETFRAME g = AVIStreamGetFrameOpen(vs, nullptr);
    if (!g) return;
    LONG frames = AVIStreamLength(vs);
    const LONG order[] = {0, 1, 2, frames - 1, 1};
    for (LONG n : order) {
        auto* bi = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(g, n));
        if (bi) {
            // Touch the whole bitmap so that a short buffer shows.
            volatile uint8_t sink = 0;
            const uint8_t* p = reinterpret_cast<const uint8_t*>(bi);
            size_t total = sizeof *bi + (bi->biBitCount == 8 ? 1024 : 0) + bi->biSizeImage;
            for (size_t i = 0; i < total; i += 61) sink = sink + p[i];
            (void)sink;
        }
    }
    AVIStreamGetFrameClose(g);
}

void readAudio(PAVISTREAM as) {
    AVISTREAMINFOA si;
    AVIStreamInfoA(as, &si, sizeof si);
    LONG size = 0;
    if (AVIStreamReadFormat(as, 0, nullptr, &size) == 0 && size > 0 && size <= (1 << 20)) {
        std::vector<uint8_t> fmt((size_t)size);
        AVIStreamReadFormat(as, 0, fmt.data(), &size);
    }
    std::vector<uint8_t> buf(16384);
    LONG len = AVIStreamLength(as), start = 0;
    for (int i = 0; i < 8 && start < len; i++) {
        LONG bytes = 0, got = 0;
        AVIStreamRead(as, start, 2000, buf.data(), (LONG)buf.size(), &bytes, &got);
        if (got <= 0) break;
        start += got;
    }
    LONG bytes = 0, got = 0;
    AVIStreamRead(as, len > 0 ? len - 1 : 0, AVISTREAMREAD_CONVENIENT, nullptr, 0, &bytes, &got);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* p = fuzzInputFile(data, size);
    if (!p) return 0;

    AVIFileInit();
    PAVIFILE file = nullptr;
    if (AVIFileOpenA(&file, p, OF_READ, nullptr) == 0) {
        AVIFILEINFOA fi;
        AVIFileInfoA(file, &fi, sizeof fi);
        PAVISTREAM s = nullptr;
        if (AVIFileGetStream(file, &s, streamtypeVIDEO, 0) == 0) readFrames(s, fi);
        if (AVIFileGetStream(file, &s, streamtypeAUDIO, 0) == 0) readAudio(s);
        AVIFileRelease(file);
    }
    AVIFileExit();
    return 0;
}
