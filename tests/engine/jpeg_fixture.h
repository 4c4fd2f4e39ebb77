// Shared by the JPEG tests: compressing frames into one buffer, keeping each image, and
// decoding them with ffmpeg.
#pragma once

#include "engine/colour_convert.h"
#include "engine/jpeg_compress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>


typedef std::vector<unsigned char> Bytes;

class JpegOutput : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = testing::TempDir() + "kv_encoder_XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        CVT_jpegBufferRelease(&buffer);
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    // CVT_saveJpeg into the fixture's one buffer; each compressed image is kept.
    int save(int width, int height, int quality, const unsigned char *rows)
    {
        const int result = CVT_saveJpeg(width, height, quality, JCS_YCbCr, rows, &buffer);
        if (result == 1)
            written.emplace_back(buffer.data, buffer.data + buffer.length);
        else
            EXPECT_EQ(buffer.length, 0u) << "a failed frame leaves no image";
        return result;
    }

    // The images compressed so far, in order.
    std::vector<Bytes> frames() const { return written; }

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
        while (pipe != nullptr && (got = fread(block, 1, sizeof block, pipe)) > 0)
            out.insert(out.end(), block, block + got);
        if (pipe != nullptr)
            EXPECT_EQ(pclose(pipe), 0) << "ffmpeg could not decode the frame";
        return out;
    }

    std::string dir;
    CVT_JpegBuffer buffer;
    std::vector<Bytes> written;
};
