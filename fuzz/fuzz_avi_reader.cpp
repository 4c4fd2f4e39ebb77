// Opens arbitrary bytes as an AVI file, with and without an index, and drives every
// read operation over what it found.
#include "formats/avi.h"

#include "fuzz_scratch.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void exercise(AVF_FILE *f, const uint8_t *data, size_t size)
{
    std::vector<unsigned char> video(4096), audio(4096);
    int length = 0;
    for (int i = 0; i < 64 && AVF_readChunk(f, video.data(), (int)video.size(), audio.data(),
                                            (int)audio.size(), &length) != 0;
         ++i) {
    }
    AVF_rewind(f);
    int frames = AVF_getFrameCount(f);
    for (int i = -1; i <= frames && i < 32; ++i) {
        // The buffer must fit the frame the seek lands on (a negative one lands on 0).
        if (AVF_seekVideo(f, i) != 0)
            break;
        int frameSize = AVF_getFrameSize(f, f->videoPos);
        if (frameSize < 0)
            break;
        std::vector<unsigned char> frame((size_t)frameSize + 1);
        AVF_readVideoFrame(f, frame.data());
    }
    // Audio positions taken from the input's last bytes, plus the edges.
    int bytes = AVF_getAudioBytes(f);
    int positions[4] = {0, bytes - 1, bytes > INT32_MAX - 5 ? INT32_MAX : bytes + 5, -3};
    if (size >= 4)
        positions[3] = (int)(data[size - 1] | (data[size - 2] << 8) | (data[size - 3] << 16));
    for (int p : positions) {
        if (AVF_seekAudio(f, p) != 0)
            break;
        AVF_readAudioData(f, audio.data(), (int)audio.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *path = fuzzInputFile(data, size);
    if (!path)
        return 0;
    for (int buildIndex = 0; buildIndex < 2; ++buildIndex) {
        AVF_FILE *f = AVF_openInput(path, buildIndex);
        if (!f)
            continue;
        exercise(f, data, size);
        AVF_close(f);
    }
    return 0;
}
