// The tests' independent writer and reader of media: inputs made by ffmpeg, and
// ffprobe's and ffmpeg's own reading of an output.
#pragma once

#include "tests/support/programs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kvtest {

// ffmpeg making a fixture; args go between the inputs and the output.
inline void makeMedia(const std::string &inputs, const std::string &args, const std::string &out)
{
    ASSERT_TRUE(sh("ffmpeg -nostdin -v error -y " + inputs + " " + args + " '" + out + "'"))
        << "could not make " << out;
}

// ffmpeg's decode of every frame of file, in its own order and timing, as bgr24 rows into raw.
inline bool decodeFramesBgr24(const std::string &file, const std::string &raw)
{
    return sh("ffmpeg -nostdin -v error -y -i " + shellQuoted(file) + " -fps_mode passthrough -f rawvideo -pix_fmt bgr24 " +
              shellQuoted(raw));
}

// 16-bit samples of a file's first audio stream, as ffmpeg decodes it with extra options.
inline std::vector<int16_t> decodeSound(const std::string &file, const std::string &options)
{
    const std::string raw = run("ffmpeg -nostdin -v error -i " + shellQuoted(file) + " -map 0:a:0 " + options +
                                " -f s16le -acodec pcm_s16le - 2>/dev/null");
    std::vector<int16_t> s(raw.size() / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(static_cast<unsigned char>(raw[2 * i]) |
                                    (static_cast<unsigned char>(raw[2 * i + 1]) << 8));
    return s;
}

inline std::string videoSource(const std::string &size, const std::string &rate, double seconds)
{
    char buf[200];
    std::snprintf(buf, sizeof buf, "-f lavfi -i testsrc2=size=%s:rate=%s:duration=%g", size.c_str(),
                  rate.c_str(), seconds);
    return buf;
}

// Sharp colour edges down the picture: six saturated colours in turn, `stripe` rows
// each from the top. With stripe a whole number of the chroma rows of a layout, every
// colour edge is one that layout keeps, and a row given the chroma of its neighbour is
// far off.
inline std::string stripesSource(int w, int h, int stripe, double seconds)
{
    const std::string k = "mod(floor(Y/" + std::to_string(stripe) + ")\\,6)";
    auto on = [&](int a, int b, int c) {
        return "'255*(eq(" + k + "\\," + std::to_string(a) + ")+eq(" + k + "\\," + std::to_string(b) + ")+eq(" +
               k + "\\," + std::to_string(c) + "))'";
    };
    char head[120];
    std::snprintf(head, sizeof head, "-f lavfi -i \"nullsrc=s=%dx%d:r=10:d=%g,format=gbrp,geq=r=", w, h, seconds);
    return head + on(0, 3, 5) + ":g=" + on(1, 3, 4) + ":b=" + on(2, 4, 5) + "\"";
}

// ffmpeg's filter for its decode of a picture h rows high into pixFmt, each row with its
// own chroma row, nearest sampled. Its scaler spreads the chroma rows of a height that is
// no whole number of them over the rows in proportion (a row off by the bottom), so the
// picture is converted at its height padded to whole chroma rows of every layout (four)
// and cropped back.
inline std::string wholeChromaDecode(int h, const std::string &pixFmt)
{
    return "pad=iw:" + std::to_string((h + 3) / 4 * 4) + ",scale=flags=neighbor,format=" + pixFmt + ",crop=iw:" +
           std::to_string(h) + ":0:0";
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

} // namespace kvtest
