// Shared by the JPEG tests: compressing frames into one buffer, keeping each image, and
// decoding them with ffmpeg.
#pragma once

#include "engine/colour_convert.h"
#include "engine/jpeg_compress.h"

#include "tests/support/bytes.h"
#include "tests/support/programs.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kvtest::Bytes;

class JpegOutput : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch.ok()); }
    void TearDown() override { CVT_jpegBufferRelease(&buffer); }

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
        const std::string name = scratch.file("frame.jpg");
        kvtest::writeFile(name, jpeg);
        const kvtest::ProgramRun r = kvtest::runProgram(
            {"ffmpeg", "-v", "error", "-i", name, "-f", "rawvideo", "-pix_fmt", "bgr24", "-"}, kvtest::Stderr::Inherit);
        EXPECT_EQ(r.status, 0) << "ffmpeg could not decode the frame";
        return Bytes(r.out.begin(), r.out.end());
    }

    kvtest::ScratchDir scratch{"kv_encoder"};
    CVT_JpegBuffer buffer;
    std::vector<Bytes> written;
};
