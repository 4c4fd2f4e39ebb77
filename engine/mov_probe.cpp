#include "engine/mov_probe.h"

#include "engine/quicktime_audio.h"

#include <lqt/lqt.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr long kMaxFrameBytes = 64L << 20; // the converter's own bound
constexpr int kFramesRead = 6;
constexpr long kAudioSamples = 4096;
constexpr int kAudioReads = 4;
constexpr int kLimitSeconds = 5;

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
    for (int i = 0; i < kAudioReads; ++i)
        if (quicktime_read_audio(file, buffer.data(), kAudioSamples, 0) <= 0)
            return;
}

} // namespace

void CVT_movProbeReads(quicktime_s *file)
{
    if (quicktime_video_tracks(file) > 0)
        readVideo(file);
    if (quicktime_audio_tracks(file) > 0)
        readAudio(file);
}

bool CVT_movProbe(const char *path, std::string *why)
{
    const pid_t child = fork();
    if (child < 0) {
        if (why)
            *why = "could not start the probe";
        return false;
    }
    if (child == 0) {
        // Only this thread lives on in the child; it leaves with _exit, never returning
        // into the program.
        alarm(kLimitSeconds);
        quicktime_t *file = quicktime_open(path, 1, 0);
        if (file != nullptr) {
            CVT_movProbeReads(file);
            quicktime_close(file);
        }
        _exit(0);
    }
    int status = 0;
    const timespec pause = {0, 2000000};
    for (long waited = 0;; ++waited) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (done < 0) {
            if (why)
                *why = "lost the probe";
            return false;
        }
        if (waited > (kLimitSeconds + 2) * 500L) { // alarm() did not end it
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        nanosleep(&pause, nullptr);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    if (why)
        *why = WIFSIGNALED(status) ? "libquicktime crashed or hung on it" : "libquicktime failed on it";
    return false;
}
