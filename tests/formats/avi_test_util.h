// Helpers shared by the AVI tests: scratch folders, whole-file reads, little-endian
// peeks and a small builder for hand-made RIFF files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// A fresh folder per test, removed with everything in it afterwards.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = testing::TempDir() + "kv_avi_XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        const char *made = mkdtemp(buf.data());
        EXPECT_NE(made, nullptr);
        path_ = made ? made : "";
    }
    ~ScratchDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline Bytes readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

inline uint32_t le32(const Bytes &b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24);
}
inline uint32_t le16(const Bytes &b, size_t at) { return b[at] | (b[at + 1] << 8); }
inline std::string tagAt(const Bytes &b, size_t at) { return std::string((const char *)&b[at], 4); }

// Builds RIFF structures: every method appends in file order.
class Riff {
public:
    Riff &tag(const char *t) { bytes.insert(bytes.end(), t, t + 4); return *this; }
    Riff &u32(uint32_t v) { for (int i = 0; i < 4; ++i) bytes.push_back((unsigned char)(v >> (8 * i))); return *this; }
    Riff &u16(uint32_t v) { bytes.push_back((unsigned char)v); bytes.push_back((unsigned char)(v >> 8)); return *this; }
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

// Output of a shell command, with its exit status.
inline std::string runCommand(const std::string &command, int *status = nullptr)
{
    std::string out;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int rc = pclose(p);
    if (status)
        *status = rc;
    return out;
}

// The path in single quotes for the shell.
inline std::string shellQuoted(const std::string &path)
{
    std::string out = "'";
    for (char c : path)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}
