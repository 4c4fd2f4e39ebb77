// Fixtures of the video converter tests: a temporary folder, ffmpeg-made inputs,
// ffprobe/ffmpeg as the independent reader of the output, a progress recorder and
// a conversion run in a child process under a file size limit.
#pragma once

#include "engine/converters.h"
#include "engine/process.h"
#include "engine/request.h"
#include "formats/avi.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kvtest {

inline std::string run(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

inline bool sh(const std::string &command)
{
    return std::system(command.c_str()) == 0;
}

inline bool exists(const std::string &file) { return access(file.c_str(), F_OK) == 0; }

// Entries of a folder, "." and ".." not counted.
inline int entriesOf(const char *folder)
{
    int n = 0;
    if (DIR *d = opendir(folder)) {
        while (const dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                ++n;
        closedir(d);
    }
    return n;
}
inline int openFiles() { return entriesOf("/proc/self/fd"); }

class TempDir {
public:
    TempDir()
    {
        std::string t = testing::TempDir() + "kv_video_XXXXXX";
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back('\0');
        path_ = mkdtemp(buf.data()) ? buf.data() : "";
    }
    ~TempDir()
    {
        if (!path_.empty())
            sh("rm -rf '" + path_ + "'");
    }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// ffmpeg making a fixture; args go between the inputs and the output.
inline void makeMedia(const std::string &inputs, const std::string &args, const std::string &out)
{
    ASSERT_TRUE(sh("ffmpeg -nostdin -v error -y " + inputs + " " + args + " '" + out + "'"))
        << "could not make " << out;
}

inline std::string videoSource(const std::string &size, const std::string &rate, double seconds)
{
    char buf[200];
    std::snprintf(buf, sizeof buf, "-f lavfi -i testsrc2=size=%s:rate=%s:duration=%g", size.c_str(),
                  rate.c_str(), seconds);
    return buf;
}

inline std::string audioSource(int rate, double seconds)
{
    char buf[200];
    std::snprintf(buf, sizeof buf, "-f lavfi -i sine=frequency=440:sample_rate=%d:duration=%g", rate, seconds);
    return buf;
}

// The streams of a file as ffprobe sees them, one map of fields per stream.
typedef std::map<std::string, std::string> Stream;

inline std::vector<Stream> probeStreams(const std::string &file)
{
    std::string out = run("ffprobe -v error -count_packets -show_entries "
                          "stream=codec_type,codec_name,codec_tag_string,width,height,nb_read_packets,"
                          "nb_frames,r_frame_rate,channels,sample_rate,bits_per_sample "
                          "-of compact=p=0 '" + file + "' 2>/dev/null");
    std::vector<Stream> streams;
    std::istringstream lines(out);
    std::string line, field;
    while (std::getline(lines, line)) {
        Stream s;
        std::istringstream fields(line);
        while (std::getline(fields, field, '|')) {
            size_t eq = field.find('=');
            if (eq != std::string::npos)
                s[field.substr(0, eq)] = field.substr(eq + 1);
        }
        streams.push_back(s);
    }
    return streams;
}

inline std::vector<Stream> streamsOf(const std::vector<Stream> &all, const std::string &type)
{
    std::vector<Stream> out;
    for (const Stream &s : all)
        if (s.count("codec_type") && s.at("codec_type") == type)
            out.push_back(s);
    return out;
}

// The engine's sound stream: 16-bit signed stereo PCM at 44100 Hz.
inline void expectEngineSound(Stream a)
{
    EXPECT_EQ(a["codec_name"], "pcm_s16le");
    EXPECT_EQ(a["channels"], "2");
    EXPECT_EQ(a["sample_rate"], "44100");
}

// "num/den" as a number.
inline double rateOf(const std::string &r)
{
    size_t slash = r.find('/');
    double den = slash == std::string::npos ? 1.0 : std::atof(r.c_str() + slash + 1);
    return den == 0.0 ? 0.0 : std::atof(r.c_str()) / den;
}

// Seconds of decoded audio (the decoder's sample count, not a header's claim).
inline double audioSeconds(const std::string &file)
{
    std::string out = run("ffmpeg -nostdin -v error -i '" + file +
                          "' -map 0:a:0 -f s16le -ac 1 -ar 8000 - 2>/dev/null | wc -c");
    return std::atof(out.c_str()) / 2.0 / 8000.0;
}

// Problems the decoder reports while reading the whole file.
inline std::string decodeErrors(const std::string &file)
{
    return run("ffmpeg -nostdin -v error -i '" + file + "' -f null - 2>&1");
}

inline double psnr(const std::string &a, const std::string &b)
{
    std::string out = run("ffmpeg -nostdin -i '" + a + "' -i '" + b +
                          "' -lavfi '[0:v][1:v]psnr' -f null - 2>&1 | grep -o 'average:[0-9.inf]*'");
    size_t colon = out.find(':');
    if (colon == std::string::npos)
        return 0.0;
    std::string v = out.substr(colon + 1);
    return v.rfind("inf", 0) == 0 ? INFINITY : std::atof(v.c_str());
}

inline std::vector<unsigned char> readBytes(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::string &file, const std::vector<unsigned char> &bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Offset of the first occurrence of tag at or after from; npos when missing.
inline size_t findTag(const std::vector<unsigned char> &bytes, const char *tag, size_t from = 0)
{
    const size_t n = std::strlen(tag);
    for (size_t i = from; i + n <= bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, tag, n) == 0)
            return i;
    return std::string::npos;
}

inline void put16le(std::vector<unsigned char> &b, size_t at, unsigned v)
{
    b[at] = v & 0xFF;
    b[at + 1] = (v >> 8) & 0xFF;
}

inline void put32le(std::vector<unsigned char> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = (v >> (8 * i)) & 0xFF;
}

// Our output's frame timing: microseconds per frame in the main header and as the
// stream's scale over a rate of 1000000, and ffprobe reading that rate and `frames`
// frames back.
inline void expectFrameTiming(const std::string &file, uint32_t microseconds, int frames)
{
    const std::vector<unsigned char> o = readBytes(file);
    ASSERT_GT(o.size(), 136u);
    auto le32 = [&o](size_t at) {
        return uint32_t(o[at]) | uint32_t(o[at + 1]) << 8 | uint32_t(o[at + 2]) << 16 | uint32_t(o[at + 3]) << 24;
    };
    EXPECT_EQ(le32(32), microseconds);  // main header
    EXPECT_EQ(le32(128), microseconds); // stream scale
    EXPECT_EQ(le32(132), 1000000u);     // stream rate
    const std::vector<Stream> video = streamsOf(probeStreams(file), "video");
    ASSERT_EQ(video.size(), 1u);
    Stream v = video[0];
    const double fps = 1e6 / microseconds;
    EXPECT_NEAR(rateOf(v["r_frame_rate"]), fps, 1e-9 * fps);
    EXPECT_EQ(v["nb_read_packets"], std::to_string(frames));
}

// Records every progress report; can ask for a cancel at a given percent.
class ProgressRecorder : public coCallbackTarget {
public:
    explicit ProgressRecorder(CVT_Request *request) : request_(request)
    {
        request->progress.target = this;
        request->progress.method = static_cast<coCallback::Method>(&ProgressRecorder::Report);
    }
    void Report(int percent)
    {
        reports.push_back(percent);
        if (cancelAt >= 0 && percent >= cancelAt)
            request_->cancelRequested = 1;
    }
    std::vector<int> reports;
    int cancelAt = -1;

private:
    CVT_Request *request_;
};

// A fresh video request for input and output, as the Convert handler fills it.
inline void fillRequest(CVT_Request *request, int kind, const std::string &output, int quality = 90)
{
    request->quality = quality;
    request->progressStep = 10;
    request->inputKind = kind;
    std::snprintf(request->outputPath, sizeof request->outputPath, "%s", output.c_str());
}

// Runs one video conversion as the worker thread does: converter, then on failure
// the cleanup. True when it converted.
inline bool convertVideo(const std::string &input, const std::string &output, CVT_Request *request)
{
    CVT_Process process;
    process.InitAudio();
    const bool ok = process.ConvertVideo(wxString::FromUTF8(input.c_str()), wxString::FromUTF8(output.c_str()),
                                         request);
    if (!ok)
        process.CancelVideo(request);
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
    int fds[2];
    ChildResult result;
    if (pipe(fds) != 0)
        return result;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit r{limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
        CVT_Request request;
        fillRequest(&request, kind, output);
        const bool ok = convertVideo(input, output, &request);
        std::string msg = std::string(ok ? "1" : "0") + request.errorText;
        if (write(fds[1], msg.data(), msg.size()) < 0)
            _exit(3);
        _exit(0);
    }
    close(fds[1]);
    std::string msg;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        msg.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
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
