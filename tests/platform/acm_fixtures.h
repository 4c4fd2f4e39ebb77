// Helpers shared by the codec manager and RIFF I/O tests: scratch folders, files
// written from bytes, WAV fixtures made by ffmpeg and ffmpeg's own decode of them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/mmio.h"

namespace kvtest {

class ScratchDir {
public:
    ScratchDir()
    {
        std::string tmpl = testing::TempDir() + "kv_acm_XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data()))
            ADD_FAILURE() << "mkdtemp failed";
        path_ = buf.data();
    }
    ~ScratchDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void writeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline int run(const std::string &cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// Builds RIFF bytes: chunk() appends a chunk with its pad byte, riff() wraps a body.
inline void put32(std::vector<uint8_t> &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
inline void putId(std::vector<uint8_t> &b, const char *id) { b.insert(b.end(), id, id + 4); }
inline void chunk(std::vector<uint8_t> &b, const char *id, const std::vector<uint8_t> &data, bool pad = true)
{
    putId(b, id);
    put32(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    if (pad && (data.size() & 1))
        b.push_back(0);
}
inline std::vector<uint8_t> riff(const char *form, const std::vector<uint8_t> &body)
{
    std::vector<uint8_t> b;
    putId(b, "RIFF");
    put32(b, uint32_t(body.size() + 4));
    putId(b, form);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// A WAV file read the way the WAV converter reads it: the "fmt " block (at least
// 18 bytes, zero-filled) and the "data" chunk.
struct WavInput {
    std::vector<uint8_t> format;
    std::vector<uint8_t> data;
    const WAVEFORMATEX *wfx() const { return reinterpret_cast<const WAVEFORMATEX *>(format.data()); }
};

inline bool readWav(const std::string &path, WavInput &out)
{
    HMMIO h = mmioOpenA(path.c_str(), nullptr, MMIO_READ | MMIO_ALLOCBUF);
    if (!h)
        return false;
    bool ok = false;
    MMCKINFO riffCk{}, ck{};
    riffCk.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    ck.ckid = mmioFOURCC('f', 'm', 't', ' ');
    if (mmioDescend(h, &riffCk, nullptr, MMIO_FINDRIFF) == 0 && mmioDescend(h, &ck, &riffCk, MMIO_FINDCHUNK) == 0) {
        out.format.assign(std::max<size_t>(ck.cksize, sizeof(WAVEFORMATEX)), 0);
        if (mmioRead(h, reinterpret_cast<char *>(out.format.data()), LONG(ck.cksize)) == LONG(ck.cksize) &&
            mmioAscend(h, &ck, 0) == 0 && mmioSeek(h, LONG(riffCk.dwDataOffset + 4), SEEK_SET) != -1) {
            MMCKINFO data{};
            data.ckid = mmioFOURCC('d', 'a', 't', 'a');
            if (mmioDescend(h, &data, &riffCk, MMIO_FINDCHUNK) == 0) {
                out.data.assign(data.cksize, 0);
                ok = mmioRead(h, reinterpret_cast<char *>(out.data.data()), LONG(data.cksize)) == LONG(data.cksize);
            }
        }
    }
    mmioClose(h, 0);
    return ok;
}

// ffmpeg's decode of a file to 16-bit samples of its own channel count and rate.
inline std::vector<int16_t> ffmpegDecode(const std::string &in, const std::string &raw)
{
    if (run("ffmpeg -v error -y -i '" + in + "' -f s16le -acodec pcm_s16le '" + raw + "'") != 0)
        return {};
    std::vector<uint8_t> b = readFile(raw);
    std::vector<int16_t> s(b.size() / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = int16_t(b[2 * i] | (b[2 * i + 1] << 8));
    return s;
}

inline std::vector<int16_t> asSamples(const uint8_t *p, size_t bytes)
{
    std::vector<int16_t> s(bytes / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = int16_t(p[2 * i] | (p[2 * i + 1] << 8));
    return s;
}

// ffmpeg makes a 1.5 s tone (a different tone per channel) with the given codec
// options, e.g. "-c:a adpcm_ms".
inline std::string makeTone(const ScratchDir &dir, const std::string &name, int channels, int rate,
                            const std::string &codecArgs)
{
    std::string expr = channels == 1 ? "0.6*sin(440*2*PI*t)" : "0.6*sin(440*2*PI*t)|0.4*sin(660*2*PI*t)";
    std::string out = dir.file(name);
    int rc = run("ffmpeg -v error -y -f lavfi -i 'aevalsrc=" + expr + ":s=" + std::to_string(rate) +
                 ":d=1.5' " + codecArgs + " '" + out + "'");
    EXPECT_EQ(rc, 0) << "ffmpeg could not make " << name;
    return out;
}

} // namespace kvtest
