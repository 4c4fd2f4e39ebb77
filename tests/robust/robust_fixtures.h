// Fixtures of the robustness tests: small inputs of the four kinds, a conversion run
// as the worker thread runs it (convert, clean up after a failure or a cancel), the
// same in a child process under limits, cheap checks of an output with our own
// readers, ffprobe checks and counts of this process's open files and threads.
#pragma once

#include "../engine/video_fixtures.h"

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>

namespace kvrobust {

using namespace kvtest;

const int kKinds[] = {CVT_INPUT_AVI, CVT_INPUT_MOV, CVT_INPUT_WAV, CVT_INPUT_AIFF};

inline bool isVideo(int kind) { return kind == CVT_INPUT_AVI || kind == CVT_INPUT_MOV; }
inline const char *kindName(int kind)
{
    return kind == CVT_INPUT_AVI ? "AVI" : kind == CVT_INPUT_MOV ? "MOV" : kind == CVT_INPUT_WAV ? "WAV" : "AIFF";
}
inline std::string outputName(const std::string &stem, int kind) { return stem + (isVideo(kind) ? ".avi" : ".wav"); }

// One input of each kind, made by ffmpeg: `seconds` of 32x24 video at 25 fps with mono
// sound, or of sound alone.
struct Inputs {
    std::string avi, mov, wav, aiff;
    int frames = 0;
    double seconds = 0;

    void make(const std::string &folder, double length)
    {
        seconds = length;
        frames = static_cast<int>(length * 25 + 0.5);
        avi = folder + "/in.avi", mov = folder + "/in.mov", wav = folder + "/in.wav", aiff = folder + "/in.aiff";
        const std::string video = videoSource("32x24", "25", length), sound = audioSource(22050, length);
        makeMedia(video + " " + sound, "-c:v mpeg4 -q:v 5 -c:a pcm_s16le -ac 1 -f avi", avi);
        makeMedia(video + " " + sound, "-c:v mjpeg -q:v 5 -c:a pcm_s16be -ac 1 -f mov", mov);
        makeMedia(sound, "-c:a pcm_s16le -ac 2 -f wav", wav);
        makeMedia(sound, "-c:a pcm_s16be -ac 1 -f aiff", aiff);
    }
    const std::string &of(int kind) const
    {
        return kind == CVT_INPUT_AVI ? avi : kind == CVT_INPUT_MOV ? mov : kind == CVT_INPUT_WAV ? wav : aiff;
    }
};

// Progress reports of one conversion, each handed to a hook that may cancel, cut the
// input short, and so on.
class ReportHook : public coCallbackTarget {
public:
    typedef std::function<void(CVT_Request *request, int index, int percent)> Hook;
    ReportHook(CVT_Request *request, Hook hook) : request_(request), hook_(std::move(hook))
    {
        request->progress.target = this;
        request->progress.method = static_cast<coCallback::Method>(&ReportHook::Report);
    }
    void Report(int percent)
    {
        reports.push_back(percent);
        if (hook_)
            hook_(request_, static_cast<int>(reports.size()) - 1, percent);
    }
    std::vector<int> reports;

private:
    CVT_Request *request_;
    Hook hook_;
};

inline ReportHook::Hook cancelAtReport(int index)
{
    return [index](CVT_Request *request, int at, int) {
        if (at == index)
            request->cancelRequested = 1;
    };
}

struct Outcome {
    bool converted = false;
    bool cancelled = false;
    int errorFlag = 0;
    std::string errorText;
    std::vector<int> reports;
};

// The worker thread's sequence for one conversion; the audio layer must be set up.
inline Outcome convertLikeTheWorker(const std::string &input, const std::string &output, int kind,
                                    ReportHook::Hook hook = {})
{
    CVT_Request request;
    fillRequest(&request, kind, output);
    ReportHook reports(&request, std::move(hook));
    request.errorFlag = 0;
    Outcome o;
    o.converted = CVT_runConversion(input, output, &request);
    o.cancelled = request.cancelRequested != 0;
    o.errorFlag = request.errorFlag;
    o.errorText = request.errorText;
    o.reports = reports.reports;
    return o;
}

// A conversion in a child process: under a file size limit (limit > 0) and/or as the
// unprivileged user (dropUser). Returns false in `ran` when the child could not be set up.
struct ChildRun {
    bool ran = false;
    Outcome outcome;
    bool outputLeft = false;
};

inline ChildRun convertInChild(const std::string &input, const std::string &output, int kind, rlim_t limit,
                               bool dropUser)
{
    ChildRun r;
    const std::string msg = answerOfChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        if (limit > 0) {
            rlimit l{limit, limit};
            if (setrlimit(RLIMIT_FSIZE, &l) != 0)
                _exit(2);
        }
        if (dropUser && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        const Outcome o = convertLikeTheWorker(input, output, kind);
        return std::string(o.converted ? "1" : "0") + (exists(output) ? "1" : "0") + o.errorText;
    });
    if (msg.size() >= 2) {
        r.ran = true;
        r.outcome.converted = msg[0] == '1';
        r.outputLeft = msg[1] == '1';
        r.outcome.errorText = msg.substr(2);
    }
    return r;
}

// Our own reading of an output: a Motion-JPEG AVI with `frames` frames and sound, or a
// 16-bit stereo 44100 Hz WAV whose 44-byte header agrees with the file's size.
inline std::string cheapCheck(const std::string &file, int kind, int frames)
{
    if (isVideo(kind)) {
        const std::string order = chunkOrder(file);
        const long v = std::count(order.begin(), order.end(), 'v');
        if (v != frames || order.find('a') == std::string::npos)
            return "chunks " + order;
        return "";
    }
    const std::vector<unsigned char> b = readFile(file);
    auto u32 = [&b](size_t at) { return le32At(b, at); };
    auto u16 = [&b](size_t at) { return le16At(b, at); };
    if (b.size() <= 44 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(&b[8], "WAVEfmt ", 8) ||
        std::memcmp(&b[36], "data", 4))
        return "not a WAV header";
    if (u32(4) != b.size() - 8 || u32(40) != b.size() - 44)
        return "sizes disagree with the file";
    if (u16(20) != 1 || u16(22) != 2 || u32(24) != 44100 || u16(34) != 16)
        return "not 16-bit stereo 44100 Hz PCM";
    return "";
}

// ffprobe's view of an output: Motion-JPEG video of `frames` frames with PCM sound, or
// PCM sound alone, of about `seconds`.
inline void probeCheck(const std::string &file, int kind, int frames, double seconds)
{
    SCOPED_TRACE(file);
    const std::vector<Stream> all = probeStreams(file);
    const std::vector<Stream> video = streamsOf(all, "video"), sound = streamsOf(all, "audio");
    ASSERT_EQ(sound.size(), 1u);
    expectEngineSound(sound[0]);
    EXPECT_NEAR(audioSeconds(file), seconds, 0.1);
    EXPECT_EQ(decodeErrors(file), "");
    if (!isVideo(kind)) {
        EXPECT_TRUE(video.empty());
        return;
    }
    ASSERT_EQ(video.size(), 1u);
    Stream v = video[0];
    EXPECT_EQ(v["codec_name"], "mjpeg");
    EXPECT_EQ(v["nb_read_packets"], std::to_string(frames));
}

} // namespace kvrobust
