// Helpers shared by the AVI tests: a small builder for hand-made RIFF files and the
// records the reader takes its parameters from.
#pragma once

#include "tests/support/bytes.h"
#include "tests/support/programs.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using kvtest::Bytes;
using kvtest::le16At;
using kvtest::le32At;
using kvtest::ProgramRun;
using kvtest::readFile;
using kvtest::runProgram;
using kvtest::ScratchDir;
using kvtest::Stderr;
using kvtest::tagAt;
using kvtest::writeFile;

// Builds RIFF structures: every method appends in file order.
class Riff {
public:
    Riff &tag(const char *t) { bytes.insert(bytes.end(), t, t + 4); return *this; }
    Riff &u32(uint32_t v) { kvtest::le(bytes, v, 4); return *this; }
    Riff &u16(uint32_t v) { kvtest::le(bytes, v, 2); return *this; }
    Riff &raw(const Bytes &b) { bytes.insert(bytes.end(), b.begin(), b.end()); return *this; }
    // A chunk with its true length and pad byte.
    Riff &chunk(const char *t, const Bytes &data)
    {
        tag(t).u32((uint32_t)data.size()).raw(data);
        if (data.size() & 1)
            bytes.push_back(0);
        return *this;
    }
    Riff &list(const char *type, const Riff &content)
    {
        return tag("LIST").u32((uint32_t)(content.bytes.size() + 4)).tag(type).raw(content.bytes);
    }
    size_t size() const { return bytes.size(); }
    Bytes bytes;
};

// The stream header data (56 bytes) and formats the reader takes its parameters from.
inline Bytes streamHeader(const char *type, const char *handler, uint32_t scale, uint32_t rate, uint32_t length)
{
    Riff r;
    r.tag(type).raw(Bytes(handler, handler + 4)).u32(0).u32(0).u32(0).u32(scale).u32(rate).u32(0).u32(length);
    r.raw(Bytes(56 - r.size(), 0));
    return r.bytes;
}
inline Bytes bitmapInfo(uint32_t width, uint32_t height)
{
    Riff r;
    r.u32(40).u32(width).u32(height).u16(1).u16(24).tag("MJPG").u32(width * height).raw(Bytes(16, 0));
    return r.bytes;
}
inline Bytes waveFormat(uint32_t format, uint32_t channels, uint32_t rate, uint32_t bits)
{
    uint32_t block = (bits + 7) / 8 * channels;
    Riff r;
    r.u16(format).u16(channels).u32(rate).u32(rate * block).u16(block).u16(bits);
    return r.bytes;
}
