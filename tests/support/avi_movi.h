// The tests' rewrite of the data chunks of an AVI file that ffmpeg wrote: its "movi"
// list as an edit leaves it, with an index to match.
#pragma once

#include "tests/support/bytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kvtest {

struct MoviChunk {
    std::string id;
    Bytes data;
    uint32_t flags;
};

// Rewrites an ffmpeg-written AVI with the data chunks of its "movi" list as edit
// leaves them, and an idx1 to match; the headers stay as written.
inline void rewriteMovi(const std::string &file, const std::function<void(std::vector<MoviChunk> &)> &edit)
{
    const Bytes b = readFile(file);
    const size_t movi = findTag(b, "movi");
    ASSERT_NE(movi, std::string::npos);
    ASSERT_EQ(tagAt(b, movi - 8), "LIST");
    const size_t end = movi + le32At(b, movi - 4);
    ASSERT_LE(end, b.size());
    std::vector<MoviChunk> chunks;
    for (size_t at = movi + 4; at + 8 <= end;) {
        const uint32_t size = le32At(b, at + 4);
        ASSERT_LE(at + 8 + size, end);
        chunks.push_back({tagAt(b, at), Bytes(b.begin() + long(at + 8), b.begin() + long(at + 8 + size)), 0x10});
        at += 8 + size + (size & 1);
    }
    edit(chunks);
    Bytes list, index;
    tag(list, "movi");
    for (const MoviChunk &c : chunks) {
        tag(index, c.id.c_str());
        le(index, c.flags, 4);
        le(index, uint32_t(list.size()), 4);
        le(index, uint32_t(c.data.size()), 4);
        append(list, riffChunk(c.id.c_str(), c.data));
    }
    Bytes out(b.begin(), b.begin() + long(movi - 8));
    append(out, riffChunk("LIST", list));
    append(out, riffChunk("idx1", index));
    put32le(out, 4, uint32_t(out.size() - 8));
    writeFile(file, out);
}

// Inserts count empty chunks of id after the after-th chunk of id (from 1), or at the
// end where there are fewer.
inline void insertEmptyChunks(std::vector<MoviChunk> &c, const std::string &id, size_t after, size_t count,
                              uint32_t flags)
{
    size_t seen = 0, at = c.size();
    for (size_t i = 0; i < c.size(); ++i)
        if (c[i].id == id && ++seen == after) {
            at = i + 1;
            break;
        }
    c.insert(c.begin() + long(at), count, MoviChunk{id, Bytes(), flags});
}

} // namespace kvtest
