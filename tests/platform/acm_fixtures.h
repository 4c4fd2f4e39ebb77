// Helpers shared by the codec manager and RIFF I/O tests: WAV files read through the
// RIFF I/O layer, WAV fixtures made by ffmpeg and ffmpeg's own decode of them.
#pragma once

#include "platform/mmio.h"
#include "tests/support/bytes.h"
#include "tests/support/programs.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kvtest {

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

inline std::vector<int16_t> asSamples(const uint8_t *p, size_t bytes)
{
    std::vector<int16_t> s(bytes / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = int16_t(p[2 * i] | (p[2 * i + 1] << 8));
    return s;
}

// ffmpeg's decode of a file to 16-bit samples of its own channel count and rate.
inline std::vector<int16_t> ffmpegDecode(const std::string &in, const std::string &raw)
{
    if (!runProgram({"ffmpeg", "-v", "error", "-y", "-i", in, "-f", "s16le", "-acodec", "pcm_s16le", raw}).ok())
        return {};
    const std::vector<uint8_t> b = readFile(raw);
    return asSamples(b.data(), b.size());
}

// ffmpeg makes a 1.5 s tone (a different tone per channel) with the given codec
// options, e.g. "-c:a adpcm_ms".
inline std::string makeTone(const ScratchDir &dir, const std::string &name, int channels, int rate,
                            const std::string &codecArgs)
{
    std::string expr = channels == 1 ? "0.6*sin(440*2*PI*t)" : "0.6*sin(440*2*PI*t)|0.4*sin(660*2*PI*t)";
    std::string out = dir.file(name);
    const bool made = runShell("ffmpeg -v error -y -f lavfi -i 'aevalsrc=" + expr + ":s=" + std::to_string(rate) +
                               ":d=1.5' " + codecArgs + " " + shellQuoted(out))
                          .ok();
    EXPECT_TRUE(made) << "ffmpeg could not make " << name;
    return out;
}

} // namespace kvtest
