// Helpers for the AVI input tests: a scratch folder per test and fixtures made with ffmpeg.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/avifile.h"

namespace avitest {

using Bytes = std::vector<uint8_t>;

inline std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

inline Bytes readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), (std::streamsize)b.size());
}

// A fresh folder for one test, removed afterwards.
class AviTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = ::testing::TempDir() + "avifile_XXXXXX";
        std::vector<char> t(tmpl.begin(), tmpl.end());
        t.push_back('\0');
        ASSERT_NE(mkdtemp(t.data()), nullptr);
        dir_ = t.data();
        AVIFileInit();
    }
    void TearDown() override {
        AVIFileExit();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Runs ffmpeg quietly with args and output name; the output's path.
    std::string ffmpeg(const std::string& args, const std::string& name) {
        std::string out = path(name);
        std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " '" + out + "' 2>&1";
        std::string msg = run(cmd);
        EXPECT_TRUE(std::filesystem::exists(out)) << cmd << "\n" << msg;
        return out;
    }

    // Writes raw frames through ffmpeg's stdin into an AVI with the given video codec args.
    std::string ffmpegRaw(const Bytes& raw, const std::string& inFmt, int w, int h, const std::string& codec,
                          const std::string& name) {
        std::string out = path(name);
        std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f rawvideo -pix_fmt " + inFmt +
                          " -s " + std::to_string(w) + "x" + std::to_string(h) + " -r 10 -i - " + codec + " '" +
                          out + "'";
        FILE* p = popen(cmd.c_str(), "w");
        if (!p) return out;
        fwrite(raw.data(), 1, raw.size(), p);
        EXPECT_EQ(pclose(p), 0) << cmd;
        return out;
    }

    std::string dir_;
};

// An opened file with its first stream of a type, released at the end of the scope.
struct OpenAvi {
    PAVIFILE file = nullptr;
    AVIRESULT result;
    explicit OpenAvi(const std::string& p) { result = AVIFileOpenA(&file, p.c_str(), OF_READ, nullptr); }
    ~OpenAvi() {
        if (file) AVIFileRelease(file);
    }
    PAVISTREAM stream(FOURCC type) {
        PAVISTREAM s = nullptr;
        if (file) AVIFileGetStream(file, &s, type, 0);
        return s;
    }
};

struct GetFrame {
    PGETFRAME g;
    explicit GetFrame(PAVISTREAM s, const BITMAPINFOHEADER* want = nullptr) : g(AVIStreamGetFrameOpen(s, want)) {}
    ~GetFrame() {
        if (g) AVIStreamGetFrameClose(g);
    }
    const BITMAPINFOHEADER* at(LONG n) { return static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(g, n)); }
};

// Header plus colour table plus pixels of a delivered bitmap.
inline Bytes bitmapBytes(const BITMAPINFOHEADER* bi) {
    size_t table = bi->biBitCount == 8 ? 256 * 4 : 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bi);
    return Bytes(p, p + sizeof(BITMAPINFOHEADER) + table + bi->biSizeImage);
}

}  // namespace avitest
