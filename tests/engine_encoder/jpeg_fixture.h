// Shared by the JPEG tests: a temporary AVI output and reading its video chunks back.
#pragma once

#include "engine/frame_encoder.h"
#include "formats/avi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

// Each frame the fixture reads back is one chunk's data as a vector of raw bytes.
typedef std::vector<unsigned char> Bytes;

class JpegOutput : public testing::Test {
protected:
    // Makes a private temporary folder, opens out.avi in it as 16x16 MJPG video at 25 frames per
    // second, and points the JPEG encoder's output at that file, so that the destination hooks a
    // test drives write their frames into it.
    void SetUp() override
    {
        std::string pattern = testing::TempDir() + "kv_encoder_XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        dir = pattern;
        path = dir + "/out.avi";
        file = AVF_openOutput(path.c_str());
        ASSERT_NE(file, nullptr);
        AVF_setVideoFormat(file, 16, 16, 25.0, "MJPG");
        CVT_setJpegOutput(file);
    }
    void TearDown() override
    {
        // The encoder is detached before the file is closed and the folder is removed, so that no
        // later test starts with a pointer to this file.
        CVT_setJpegOutput(nullptr);
        if (file != nullptr)
            AVF_close(file);
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    // The "00db" chunks written so far, in file order.
    std::vector<Bytes> frames()
    {
        std::ifstream in(path, std::ios::binary);
        Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<Bytes> out;
        // The walk starts right after the fixed header and stops at the first chunk not tagged
        // "00db", at a cut chunk header, or at a stated length that runs past the file's end.
        size_t pos = AVF_HEADER_SIZE;
        while (pos + 8 <= all.size() && std::memcmp(&all[pos], "00db", 4) == 0) {
            uint32_t length;
            std::memcpy(&length, &all[pos + 4], 4);
            if (pos + 8 + length > all.size())
                break;
            out.emplace_back(all.begin() + pos + 8, all.begin() + pos + 8 + length);
            // Chunk data is padded to an even length, so a 5-byte frame advances pos by 8 + 5 + 1
            // = 14.
            pos += 8 + length + (length & 1);
        }
        return out;
    }

    // Decodes one JPEG with ffmpeg into top-down blue, green, red bytes.
    Bytes decode(const Bytes &jpeg)
    {
        std::string name = dir + "/frame.jpg";
        std::ofstream(name, std::ios::binary)
            .write(reinterpret_cast<const char *>(jpeg.data()), jpeg.size());
        std::string command = "ffmpeg -v error -i '" + name + "' -f rawvideo -pix_fmt bgr24 -";
        FILE *pipe = popen(command.c_str(), "r");
        Bytes out;
        unsigned char block[65536];
        size_t got;
        // If ffmpeg cannot be started the result is simply empty and no exit status is checked.
        while (pipe != nullptr && (got = fread(block, 1, sizeof block, pipe)) > 0)
            out.insert(out.end(), block, block + got);
        if (pipe != nullptr)
            EXPECT_EQ(pclose(pipe), 0) << "ffmpeg could not decode the frame";
        return out;
    }

    std::string dir, path;
    AVF_FILE *file = nullptr;
};
