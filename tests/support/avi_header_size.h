// The tests' rewrite of the frame size an AVI file's headers state, as writers that
// round it up to whole macroblocks (VLC) or leave it out store it, over the pictures an
// independent writer made.
#pragma once

#include "tests/support/bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace kvtest {

// Where an AVI file states its frame size.
enum HeaderSizePlace : unsigned {
    kMainHeaderSize = 1,   // "avih" dwWidth, dwHeight
    kStreamFrameSize = 2,  // the first stream's "strh" rcFrame
    kBitmapHeaderSize = 4, // the first stream's "strf" biWidth, biHeight
    kEveryHeaderSize = 7,
};

// Sets w x h in the places of file's headers; the first stream is the video one.
inline void setHeaderSize(const std::string &file, int w, int h, unsigned places)
{
    Bytes b = readFile(file);
    const size_t avih = findTag(b, "avih"), strh = findTag(b, "strh"), strf = findTag(b, "strf");
    ASSERT_LT(strf + 20, b.size()) << "no stream format in " << file;
    ASSERT_LT(avih, strh);
    ASSERT_EQ(tagAt(b, strh + 8), "vids") << "the first stream is not the video";
    if (places & kMainHeaderSize) {
        put32le(b, avih + 8 + 32, static_cast<uint32_t>(w));
        put32le(b, avih + 8 + 36, static_cast<uint32_t>(h));
    }
    if (places & kStreamFrameSize) {
        put16le(b, strh + 8 + 48, 0);
        put16le(b, strh + 8 + 50, 0);
        put16le(b, strh + 8 + 52, static_cast<unsigned>(w));
        put16le(b, strh + 8 + 54, static_cast<unsigned>(h));
    }
    if (places & kBitmapHeaderSize) {
        put32le(b, strf + 8 + 4, static_cast<uint32_t>(w));
        put32le(b, strf + 8 + 8, static_cast<uint32_t>(h));
    }
    writeFile(file, b);
}

} // namespace kvtest
