// Fixtures of the audio converter tests: inputs built byte by byte or made by ffmpeg,
// ffmpeg as the independent reader, a file size limit, and a conversion run as the
// worker thread runs it.
#pragma once

#include "engine/process.h"
#include "engine/request.h"
#include "tests/support/bytes.h"
#include "tests/support/conversion.h"
#include "tests/support/media.h"
#include "tests/support/programs.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kvaudio {

using namespace kvtest;

// A file of size bytes that starts with head and is sparse behind it.
inline void writeSparse(const std::string &file, const Bytes &head, off_t size)
{
    writeFile(file, head);
    ASSERT_EQ(truncate(file.c_str(), size), 0);
}

// ffmpeg input of tones: the left channel amplitude-modulated so that a shift in time
// or a swap of the channels shows in a correlation.
inline std::string tones(int rate, int channels, double seconds)
{
    char buf[300];
    const char *left = "0.5*sin(2*PI*440*t)*(0.6+0.4*sin(2*PI*1.5*t))";
    std::snprintf(buf, sizeof buf, "-f lavfi -i \"aevalsrc=%s%s:s=%d:d=%g\"", left,
                  channels == 2 ? "|0.5*sin(2*PI*660*t)" : "", rate, seconds);
    return buf;
}

// ffprobe's answer for one entry ("stream=codec_name", "format=duration") of the audio.
inline std::string probe(const std::string &file, const std::string &entry)
{
    std::string out = run("ffprobe -v error -select_streams a:0 -show_entries " + entry +
                          " -of default=nw=1:nk=1 '" + file + "' 2>&1");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Samples of ffmpeg's own decode, resampled the way the converters' output is.
inline std::vector<int16_t> referenceDecode(const std::string &file)
{
    std::string raw = run("ffmpeg -nostdin -v error -i '" + file + "' -ar 44100 -ac 2 -f s16le - 2>/dev/null");
    std::vector<int16_t> s(raw.size() / 2);
    std::memcpy(s.data(), raw.data(), s.size() * 2);
    return s;
}

// The samples of one of our outputs (16-bit stereo behind the 44-byte header).
inline std::vector<int16_t> outputSamples(const std::string &file)
{
    Bytes b = readFile(file);
    std::vector<int16_t> s(b.size() > 44 ? (b.size() - 44) / 2 : 0);
    if (!s.empty()) // no samples: no pointer into a buffer that may be empty
        std::memcpy(s.data(), b.data() + 44, s.size() * 2);
    return s;
}

// Pearson correlation of one channel of two interleaved stereo signals, over the
// frames both have.
inline double correlation(const std::vector<int16_t> &a, const std::vector<int16_t> &b, int channel)
{
    const size_t frames = std::min(a.size(), b.size()) / 2;
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double x = a[2 * i + channel], y = b[2 * i + channel];
        sa += x, sb += y, saa += x * x, sbb += y * y, sab += x * y;
    }
    const double n = static_cast<double>(frames);
    const double den = std::sqrt((saa - sa * sa / n) * (sbb - sb * sb / n));
    return frames == 0 || den == 0 ? 0.0 : (sab - sa * sb / n) / den;
}

// A 16-byte "fmt " record (18 with the extra-size field when extra is given).
inline Bytes fmtRecord(unsigned formatTag, unsigned channels, uint32_t rate, unsigned bits, int extra = -1)
{
    Bytes b;
    const unsigned align = channels * bits / 8;
    le(b, formatTag, 2);
    le(b, channels, 2);
    le(b, rate, 4);
    le(b, rate * align, 4);
    le(b, align, 2);
    le(b, bits, 2);
    if (extra >= 0)
        le(b, static_cast<uint32_t>(extra), 2);
    return b;
}

inline Bytes pcmWave(unsigned channels, uint32_t rate, unsigned bits, const Bytes &samples)
{
    return riffForm("WAVE", {riffChunk("fmt ", fmtRecord(1, channels, rate, bits)), riffChunk("data", samples)});
}

// 80-bit extended number of a whole rate, big-endian.
inline void extended(Bytes &b, uint32_t rate)
{
    if (rate == 0) {
        b.insert(b.end(), 10, 0);
        return;
    }
    int e = 31;
    while (!(rate & 0x80000000u))
        rate <<= 1, --e;
    be(b, 16383 + e, 2);
    be(b, rate, 4);
    be(b, 0, 4);
}

// An uncompressed AIFF file; frames = -1 takes the count from the samples.
inline Bytes aiffFile(unsigned channels, uint32_t rate, unsigned bits, const Bytes &samples, int64_t frames = -1)
{
    Bytes comm;
    be(comm, channels, 2);
    const uint32_t frameBytes = channels * (bits / 8);
    be(comm, static_cast<uint32_t>(frames >= 0 ? frames : (frameBytes ? samples.size() / frameBytes : 0)), 4);
    be(comm, bits, 2);
    extended(comm, rate);
    Bytes ssnd;
    be(ssnd, 0, 4);
    be(ssnd, 0, 4);
    ssnd.insert(ssnd.end(), samples.begin(), samples.end());
    Bytes body;
    tag(body, "AIFF");
    for (const auto &c : {std::make_pair("COMM", comm), std::make_pair("SSND", ssnd)}) {
        tag(body, c.first);
        be(body, static_cast<uint32_t>(c.second.size()), 4);
        body.insert(body.end(), c.second.begin(), c.second.end());
        if (c.second.size() & 1)
            body.push_back(0);
    }
    Bytes b;
    tag(b, "FORM");
    be(b, static_cast<uint32_t>(body.size()), 4);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// n bytes of varied sample data.
inline Bytes ramp(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(i * 7 + 3);
    return b;
}

struct Outcome {
    bool converted = false;
    std::string errorText; // empty when the converter left none
};

// One audio conversion as the worker thread runs it; a failed one leaves no output.
inline Outcome convertAudio(const std::string &input, const std::string &output, int kind,
                            CVT_Request *request = nullptr)
{
    CVT_Request own;
    CVT_Request *r = request ? request : &own;
    r->inputKind = kind;
    r->quality = 100;
    std::snprintf(r->outputPath, sizeof r->outputPath, "%s", output.c_str());
    r->errorFlag = 0;
    CVT_Process process;
    process.InitAudio();
    Outcome o;
    o.converted = CVT_runConversion(input, output, r);
    if (r->errorFlag)
        o.errorText = r->errorText;
    return o;
}

// An input that the converter of its kind refuses with the text.
struct RefusedCase {
    const char *name;
    Bytes file;
    const char *text;
};

inline void expectRefused(const std::vector<RefusedCase> &cases, int kind)
{
    for (const RefusedCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string in = dir.file(kind == CVT_INPUT_WAV ? "in.wav" : "in.aiff");
        writeFile(in, c.file);
        const Outcome o = convertAudio(in, dir.file("out.wav"), kind);
        EXPECT_FALSE(o.converted);
        EXPECT_EQ(o.errorText, c.text);
    }
}

// Lowers this process's file size limit while it lives, so that a write past it fails
// as on a full disk (with SIGXFSZ ignored); the old limit comes back after.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit r{bytes, old_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

} // namespace kvaudio
