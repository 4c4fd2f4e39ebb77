// Fixtures of the video converter tests: checks of an output's frame timing and chunk
// order, and a conversion run whole or in a child process under a file size limit.
#pragma once

#include "engine/converters.h"
#include "engine/process.h"
#include "engine/request.h"
#include "formats/avi.h"
#include "tests/support/bytes.h"
#include "tests/support/child.h"
#include "tests/support/conversion.h"
#include "tests/support/media.h"
#include "tests/support/programs.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kvtest {

// Our output's frame timing: microseconds per frame in the main header and as the
// stream's scale over a rate of 1000000, and ffprobe reading that rate and `frames`
// frames back.
inline void expectFrameTiming(const std::string &file, uint32_t microseconds, int frames)
{
    const std::vector<unsigned char> o = readFile(file);
    ASSERT_GT(o.size(), 136u);
    EXPECT_EQ(le32At(o, 32), microseconds);  // main header
    EXPECT_EQ(le32At(o, 128), microseconds); // stream scale
    EXPECT_EQ(le32At(o, 132), 1000000u);     // stream rate
    const std::vector<Stream> video = streamsOf(probeStreams(file), "video");
    ASSERT_EQ(video.size(), 1u);
    Stream v = video[0];
    const double fps = 1e6 / microseconds;
    EXPECT_NEAR(rateOf(v["r_frame_rate"]), fps, 1e-9 * fps);
    EXPECT_EQ(v["nb_read_packets"], std::to_string(frames));
}

// Per-frame checksums of the first video stream's packets as stored, without decoding.
inline std::string packetSums(const std::string &file)
{
    return run("ffmpeg -nostdin -v error -i '" + file +
               "' -map 0:v:0 -c copy -f framemd5 - 2>/dev/null | grep -v '^#' | awk -F, '{print $5 $6}'");
}

// One video conversion with the audio layer set up around it; a failed one leaves no
// output. True when it converted.
inline bool convertVideo(const std::string &input, const std::string &output, CVT_Request *request)
{
    CVT_Process process;
    process.InitAudio();
    const bool ok = CVT_runConversion(input, output, request);
    process.CloseAudio();
    return ok;
}

struct ChildResult {
    bool converted = false;
    std::string errorText;
};

// The conversion in a child process whose files may not grow beyond limit bytes, so
// that a write fails part way as on a full disk.
inline ChildResult convertWithFileLimit(const std::string &input, const std::string &output, int kind,
                                        rlim_t limit)
{
    ChildResult result;
    const std::string msg = answerOfChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit r{limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
        CVT_Request request;
        fillRequest(&request, kind, output);
        const bool ok = convertVideo(input, output, &request);
        return std::string(ok ? "1" : "0") + request.errorText;
    });
    if (!msg.empty()) {
        result.converted = msg[0] == '1';
        result.errorText = msg.substr(1);
    }
    return result;
}

// Kinds of the output's chunks in file order: 'v' video, 'a' audio.
inline std::string chunkOrder(const std::string &file)
{
    std::string order;
    AVF_FILE *in = AVF_openInput(file.c_str(), 0);
    if (in == nullptr)
        return "?";
    std::vector<unsigned char> video(1 << 22), audio(1 << 22);
    int length = 0;
    for (;;) {
        int kind = AVF_readChunk(in, video.data(), static_cast<int>(video.size()), audio.data(),
                                 static_cast<int>(audio.size()), &length);
        if (kind == 1)
            order += 'v';
        else if (kind == 2)
            order += 'a';
        else
            break;
    }
    AVF_close(in);
    return order;
}

// Number of video frames before each audio chunk.
inline std::vector<int> audioAfterFrames(const std::string &order)
{
    std::vector<int> at;
    int frames = 0;
    for (char c : order) {
        if (c == 'v')
            ++frames;
        else if (c == 'a')
            at.push_back(frames);
    }
    return at;
}

} // namespace kvtest
