// Arbitrary bytes as a MOV input, in this process: the QuickTime layer's opening, the
// queries the MOV converter makes and its reads of every frame and all of the sound.
#include "fuzz_scratch.h"
#include "platform/quicktime.h"

#include <cstdint>
#include <vector>

namespace {

constexpr long kMaxFrameBytes = 64L << 20; // the converter's own bound
constexpr long kAudioSamples = 4096;

void readVideo(quicktime_t *file)
{
    // Receives lqt_frame_duration's out value; it is never read afterwards.
    int constant = 0;
    (void)quicktime_video_compressor(file, 0);
    (void)quicktime_frame_rate(file, 0);
    (void)lqt_video_time_scale(file, 0);
    (void)lqt_frame_duration(file, 0, &constant);
    (void)quicktime_video_width(file, 0);
    (void)quicktime_video_height(file, 0);
    const long frames = quicktime_video_length(file, 0);
    std::vector<unsigned char> buffer;
    // Frames are read in order, and each size is asked for before its read so the buffer fits it.
    for (long f = 0; f < frames; ++f) {
        const long stored = quicktime_frame_size(file, f, 0);
        // A nonpositive or oversized frame ends the walk quietly rather than aborting.
        if (stored <= 0 || stored > kMaxFrameBytes)
            return;
        // The buffer only grows, so it is reused at the size of the largest frame so far.
        if (buffer.size() < static_cast<size_t>(stored))
            buffer.resize(static_cast<size_t>(stored));
        const long got = quicktime_read_frame(file, buffer.data(), 0);
        // A read giving more than the stored size, or nothing, stops the loop.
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
    // The buffer holds kAudioSamples frames, so 4 bytes per frame gives 16384 bytes.
    std::vector<char> buffer(static_cast<size_t>(kAudioSamples) * frameBytes);
    // Reads repeat until the layer returns 0 or less, taking in all of the sound.
    while (quicktime_read_audio(file, buffer.data(), kAudioSamples, 0) > 0) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *path = fuzzInputFile(data, size);
    if (path == nullptr)
        return 0;
    quicktime_t *file = quicktime_open(path, 1, 0);
    if (file == nullptr)
        return 0;
    // The track counts guard the index-0 queries in readVideo and readAudio.
    if (quicktime_video_tracks(file) > 0)
        readVideo(file);
    if (quicktime_audio_tracks(file) > 0)
        readAudio(file);
    quicktime_close(file);
    return 0;
}
