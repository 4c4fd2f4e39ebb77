// Helpers for the AVI input tests: a scratch folder per test, fixtures made with ffmpeg,
// and scoped handles on an opened file and its frames.
#pragma once

#include "platform/avifile.h"
#include "tests/support/bytes.h"
#include "tests/support/programs.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace avitest {

using kvtest::Bytes;
using kvtest::readFile;
using kvtest::runProgram;
using kvtest::Stderr;
using kvtest::writeFile;

// A fresh folder for one test, removed afterwards, with the AVI layer set up around it.
class AviTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.ok());
        dir_ = scratch_.path();
        AVIFileInit();
    }
    void TearDown() override { AVIFileExit(); }
    std::string path(const std::string& name) const { return scratch_.file(name); }

    // Runs ffmpeg quietly with args (shell words) and output name; the output's path.
    std::string ffmpeg(const std::string& args, const std::string& name) {
        std::string out = path(name);
        std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " " + kvtest::shellQuoted(out);
        const kvtest::ProgramRun r = kvtest::runShell(cmd, Stderr::Merge);
        EXPECT_TRUE(std::filesystem::exists(out)) << cmd << "\n" << r.out;
        return out;
    }

    // Writes raw frames through ffmpeg's stdin into an AVI with the given video codec args.
    std::string ffmpegRaw(const Bytes& raw, const std::string& inFmt, int w, int h, const std::string& codec,
                          const std::string& name) {
        std::string out = path(name);
        const std::string args = "-f rawvideo -pix_fmt " + inFmt + " -s " + std::to_string(w) + "x" +
                                 std::to_string(h) + " -r 10 -i - " + codec;
        const kvtest::ProgramRun r =
            runProgram(ffmpegArgs(args, out), Stderr::Inherit, std::string(raw.begin(), raw.end()));
        EXPECT_EQ(r.status, 0) << args;
        return out;
    }

    std::string dir_;

private:
    // The words of args (no quoting in them) between ffmpeg's quiet options and out.
    static std::vector<std::string> ffmpegArgs(const std::string& args, const std::string& out) {
        std::vector<std::string> v = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
        std::istringstream words(args);
        for (std::string w; words >> w;) v.push_back(w);
        v.push_back(out);
        return v;
    }

    kvtest::ScratchDir scratch_{"avifile"};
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
