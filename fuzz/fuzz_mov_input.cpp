// Arbitrary bytes as a MOV input: the atom check the MOV converter makes, then for a
// file it passes the libquicktime opening, queries and reads of the converter, a few
// frames and audio chunks per input.
#include "engine/mov_atoms.h"
#include "engine/quicktime_audio.h"

#include <lqt/lqt.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Stored frames the converter copies are bounded the same way.
constexpr long kMaxFrameBytes = 64L << 20;
constexpr int kFramesRead = 6;
constexpr long kAudioSamples = 4096;

const std::string &scratchPath()
{
    static const std::string path = [] {
        const char *tmp = std::getenv("TMPDIR");
        return std::string(tmp ? tmp : "/tmp") + "/fuzz_mov_input." + std::to_string(getpid()) + ".mov";
    }();
    return path;
}

void readVideo(quicktime_t *file)
{
    (void)quicktime_video_compressor(file, 0);
    (void)quicktime_frame_rate(file, 0);
    (void)quicktime_video_width(file, 0);
    (void)quicktime_video_height(file, 0);
    const long frames = quicktime_video_length(file, 0);
    std::vector<unsigned char> buffer;
    for (long f = 0; f < frames && f < kFramesRead; ++f) {
        const long stored = quicktime_frame_size(file, f, 0);
        if (stored <= 0 || stored > kMaxFrameBytes)
            return;
        buffer.assign(static_cast<size_t>(stored), 0);
        const long got = quicktime_read_frame(file, buffer.data(), 0);
        if (got <= 0 || got > stored)
            return;
    }
}

void readAudio(quicktime_t *file)
{
    (void)quicktime_audio_bits(file, 0);
    (void)quicktime_audio_compressor(file, 0);
    (void)quicktime_track_channels(file, 0);
    (void)quicktime_sample_rate(file, 0);
    (void)quicktime_audio_length(file, 0);
    const int frameBytes = quicktime_audio_frame_bytes(file, 0);
    if (frameBytes <= 0)
        return;
    std::vector<char> buffer(static_cast<size_t>(kAudioSamples) * frameBytes);
    for (int i = 0; i < 4; ++i)
        if (quicktime_read_audio(file, buffer.data(), kAudioSamples, 0) <= 0)
            return;
}

} // namespace

// libquicktime (not ours) drops a byte or so on some malformed files.
extern "C" const char *__lsan_default_suppressions() { return "leak:libquicktime.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &path = scratchPath();
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    if (size > 0)
        std::fwrite(data, 1, size, f);
    std::fclose(f);

    quicktime_t *file = CVT_movAtomsSane(path.c_str()) ? quicktime_open(path.c_str(), 1, 0) : nullptr;
    if (file != nullptr) {
        if (quicktime_video_tracks(file) > 0)
            readVideo(file);
        if (quicktime_audio_tracks(file) > 0)
            readAudio(file);
        quicktime_close(file);
    }
    std::remove(path.c_str());
    return 0;
}
