/*
 * Runs libquicktime's open-time queries and first reads on a file in a separately spawned program,
 * and judges the file by how that program ends. CVT_movProbe finds the program beside the running
 * executable through CVT_movProbeProgram, spawns it with the settings SpawnSetup builds, and polls
 * waitpid until the program ends or the time limit passes, killing it on timeout.
 * CVT_movProbeReads holds the reads themselves, shared with code that has already opened the file.
 */
#include "engine/mov_probe.h"

#include "engine/quicktime_audio.h"

#include <fcntl.h>
#include <lqt/lqt.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char **environ;

namespace {

// A frame whose stored size is above this ends the reads rather than being allocated.
constexpr long kMaxFrameBytes = 64L << 20; // the converter's own bound
constexpr int kFramesRead = 6;
constexpr long kAudioSamples = 4096;
constexpr int kAudioReads = 4;

void readVideo(quicktime_t *file)
{
    (void)quicktime_video_compressor(file, 0);
    (void)quicktime_frame_rate(file, 0);
    (void)quicktime_video_width(file, 0);
    (void)quicktime_video_height(file, 0);
    const long frames = quicktime_video_length(file, 0);
    std::vector<unsigned char> buffer;
    // quicktime_read_frame takes no frame index here; a stored size or result outside the range 1
    // to `stored` ends the reads early.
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
    // For example, 2 channels of 16 bits give 4 bytes per sample and a buffer of 16384 bytes.
    std::vector<char> buffer(static_cast<size_t>(kAudioSamples) * frameBytes);
    for (int i = 0; i < kAudioReads; ++i)
        if (quicktime_read_audio(file, buffer.data(), kAudioSamples, 0) <= 0)
            return;
}

// The monotonic clock keeps wall-clock changes from shortening or stretching the time limit.
double secondsSince(const timespec &start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
}

// Spawn settings: default handling of the signals that end a crashed or hung probe
// (this process may ignore or catch them), nothing blocked, no descriptor of ours but
// standard error, standard input and output on /dev/null.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool ok = false;

    SpawnSetup()
    {
        if (posix_spawn_file_actions_init(&actions) != 0)
            return;
        if (posix_spawnattr_init(&attributes) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return;
        }
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int sig : {SIGALRM, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGPIPE, SIGXFSZ, SIGXCPU, SIGTERM})
            sigaddset(&defaults, sig);
        // ok stays false if any step fails, and CVT_movProbe then refuses before spawning.
        ok = posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
             posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
             posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
             posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
             posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
             posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    }
    ~SpawnSetup()
    {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;
};

bool refuse(std::string *why, const std::string &text)
{
    if (why)
        *why = text;
    return false;
}

} // namespace

void CVT_movProbeReads(quicktime_s *file)
{
    if (quicktime_video_tracks(file) > 0)
        readVideo(file);
    if (quicktime_audio_tracks(file) > 0)
        readAudio(file);
}

const std::string &CVT_movProbeProgram()
{
    // A function-local static, computed once on the first call.
    static const std::string program = [] {
        std::vector<char> self(4096);
        const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
        // readlink does not add a terminator; a result filling the buffer may be truncated, so it
        // counts as not found.
        if (n <= 0 || static_cast<size_t>(n) >= self.size() - 1)
            return std::string();
        const std::string exe(self.data(), static_cast<size_t>(n));
        const size_t slash = exe.rfind('/');
        // For example, "/opt/app/bin/conv" gives "/opt/app/bin/kelvore-movprobe".
        return slash == std::string::npos ? std::string()
                                          : exe.substr(0, slash + 1) + CVT_MOV_PROBE_PROGRAM;
    }();
    return program;
}

bool CVT_movProbe(const char *path, std::string *why)
{
    const std::string &program = CVT_movProbeProgram();
    if (program.empty())
        return refuse(why, "could not find the running program");
    // Everything the child needs is ready before it starts: it only execs.
    std::string argument(path);
    // The copy gives argv a writable char pointer.
    char *argv[] = {const_cast<char *>(program.c_str()), &argument[0], nullptr};
    SpawnSetup setup;
    if (!setup.ok)
        return refuse(why, "could not set up the probe");
    pid_t child = -1;
    const int spawned = posix_spawn(&child, program.c_str(), &setup.actions, &setup.attributes, argv, environ);
    if (spawned != 0)
        return refuse(why, "could not start " + program + ": " + std::strerror(spawned));

    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const timespec pause = {0, 1000000};
    int status = 0;
    // Polls every millisecond; an interrupted waitpid is retried.
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (done < 0 && errno != EINTR)
            return refuse(why, "lost the probe");
        if (secondsSince(start) >= CVT_MOV_PROBE_SECONDS) {
            kill(child, SIGKILL);
            // Waiting after the kill reaps the child so it does not linger as a zombie.
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return refuse(why, "libquicktime hung on it");
        }
        nanosleep(&pause, nullptr);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    if (WIFSIGNALED(status))
        return refuse(why, WTERMSIG(status) == SIGALRM ? "libquicktime hung on it" : "libquicktime crashed on it");
    // Exit status 127 is reported as a failure to start the program.
    return refuse(why, WEXITSTATUS(status) == 127 ? "could not start " + program : "libquicktime failed on it");
}
