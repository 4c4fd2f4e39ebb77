// The tests' map of where an AVI file's RIFF forms, "movi" lists, idx1 and chunks lie
// (read header by header, so it serves files past 1 GB), the damage a bad sector or a
// stray write leaves on a copy, and the rewrite of a small file ffmpeg wrote as OpenDML
// writers leave a file past 1 GB: its chunks spread over "AVIX" forms, with "indx" and
// "ix##" indexes as ffmpeg writes them.
#pragma once

#include "tests/support/bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace kvtest {

constexpr uint64_t kNowhere = ~uint64_t(0);

struct AviChunkAt {
    std::string id;
    uint64_t at;   // its header
    uint32_t size; // as stated
    size_t form;   // the RIFF form whose "movi" list holds it
};

struct AviFormAt {
    uint64_t at = 0;           // "RIFF"
    uint64_t movi = kNowhere;  // its "LIST" header
    uint64_t idx1 = kNowhere;  // its header
    uint32_t idx1Size = 0;
};

struct AviMap {
    std::vector<AviFormAt> forms;
    std::vector<AviChunkAt> chunks; // every "movi" list's, in file order, indexes ("ix##") too

    // The n-th (from 0) chunk whose id ends in kind ("dc", "wb"), indexes left out.
    AviChunkAt nth(const std::string &kind, size_t n) const
    {
        for (const AviChunkAt &c : chunks)
            if (c.id.compare(0, 2, "ix") != 0 && c.id.compare(2, 2, kind) == 0 && n-- == 0)
                return c;
        return {"", kNowhere, 0, 0};
    }
};

inline bool readAt(std::ifstream &in, uint64_t at, unsigned char *to, size_t n)
{
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    return static_cast<bool>(in.read(reinterpret_cast<char *>(to), static_cast<std::streamsize>(n)));
}

// The map of a file whose sizes are as its writer wrote them.
inline AviMap mapAvi(const std::string &file)
{
    AviMap m;
    std::ifstream in(file, std::ios::binary);
    const uint64_t end = static_cast<uint64_t>(fileSize(file));
    unsigned char h[12];
    auto u32 = [&](int at) {
        return uint32_t(h[at]) | uint32_t(h[at + 1]) << 8 | uint32_t(h[at + 2]) << 16 | uint32_t(h[at + 3]) << 24;
    };
    for (uint64_t form = 0; form + 12 <= end && readAt(in, form, h, 12) && std::equal(h, h + 4, "RIFF");) {
        AviFormAt f;
        f.at = form;
        const uint64_t formEnd = std::min(end, form + 8 + u32(4));
        for (uint64_t at = form + 12; at + 8 <= formEnd && readAt(in, at, h, 12);) {
            const uint32_t size = u32(4);
            if (std::equal(h, h + 4, "LIST") && std::equal(h + 8, h + 12, "movi")) {
                f.movi = at;
                const uint64_t listEnd = std::min(formEnd, at + 8 + size);
                for (uint64_t c = at + 12; c + 8 <= listEnd && readAt(in, c, h, 8); c += 8 + u32(4) + (u32(4) & 1))
                    m.chunks.push_back({std::string(reinterpret_cast<char *>(h), 4), c, u32(4), m.forms.size()});
            } else if (std::equal(h, h + 4, "idx1")) {
                f.idx1 = at;
                f.idx1Size = size;
            }
            at += 8 + size + (size & 1);
        }
        m.forms.push_back(f);
        form = formEnd + (formEnd & 1);
    }
    return m;
}

// Overwrites bytes of a file in place.
inline void patchFile(const std::string &file, uint64_t at, const Bytes &bytes)
{
    std::fstream io(file, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(static_cast<std::streamoff>(at));
    io.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(io.good()) << "could not write " << file;
}

inline void zeroFile(const std::string &file, uint64_t at, size_t n) { patchFile(file, at, Bytes(n, 0)); }

inline void put32File(const std::string &file, uint64_t at, uint32_t v)
{
    Bytes b;
    le(b, v, 4);
    patchFile(file, at, b);
}

inline uint32_t get32File(const std::string &file, uint64_t at)
{
    std::ifstream in(file, std::ios::binary);
    unsigned char h[4] = {};
    readAt(in, at, h, 4);
    return uint32_t(h[0]) | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24;
}

// One idx1 entry as stored.
struct IndexEntry {
    std::string id;
    uint32_t flags, offset, size;
};

// Rewrites the first form's idx1 entries as edit leaves them (as many as there were).
inline void editIndex(const std::string &file, const std::function<void(std::vector<IndexEntry> &)> &edit)
{
    const AviMap m = mapAvi(file);
    ASSERT_FALSE(m.forms.empty());
    ASSERT_NE(m.forms[0].idx1, kNowhere) << "no idx1 in " << file;
    Bytes b = readFile(file);
    const size_t from = m.forms[0].idx1 + 8, n = m.forms[0].idx1Size / 16;
    std::vector<IndexEntry> e;
    for (size_t i = 0; i < n; ++i)
        e.push_back({tagAt(b, from + 16 * i), le32At(b, from + 16 * i + 4), le32At(b, from + 16 * i + 8),
                     le32At(b, from + 16 * i + 12)});
    edit(e);
    ASSERT_EQ(e.size(), n);
    Bytes out;
    for (const IndexEntry &x : e) {
        tag(out, x.id.c_str());
        le(out, x.flags, 4), le(out, x.offset, 4), le(out, x.size, 4);
    }
    patchFile(file, from, out);
}

// Cuts the file before its first form's idx1 and states the form's size to match.
inline void dropIndex(const std::string &file)
{
    const AviMap m = mapAvi(file);
    ASSERT_EQ(m.forms.size(), 1u);
    ASSERT_NE(m.forms[0].idx1, kNowhere);
    Bytes b = readFile(file);
    b.resize(m.forms[0].idx1);
    put32le(b, 4, static_cast<uint32_t>(b.size() - 8));
    writeFile(file, b);
}

// How a small one-form AVI ffmpeg wrote is laid out again.
struct FormsLayout {
    size_t forms = 1; // more than one: OpenDML, the chunks shared out evenly in file order
    bool pad = true;  // odd chunks get their pad byte
};

// Lays out an ffmpeg-written AVI (one form, idx1, the room ffmpeg keeps in each "strl"
// for a super index and in "hdrl" for "odml") again. Past one form each "movi" list ends
// with one standard index per stream, each stream's "indx" lists them, "odml" states the
// frames, and idx1 covers the first form's chunks alone, as ffmpeg writes past 1 GB.
inline void layOutForms(const std::string &file, const FormsLayout &l)
{
    const AviMap m = mapAvi(file);
    ASSERT_EQ(m.forms.size(), 1u);
    ASSERT_NE(m.forms[0].movi, kNowhere);
    ASSERT_NE(m.forms[0].idx1, kNowhere);
    const Bytes b = readFile(file);
    std::vector<uint32_t> flags;
    for (uint64_t e = m.forms[0].idx1 + 8; e + 16 <= m.forms[0].idx1 + 8 + m.forms[0].idx1Size; e += 16)
        flags.push_back(le32At(b, e + 4));
    ASSERT_EQ(flags.size(), m.chunks.size());

    Bytes out(b.begin(), b.begin() + long(m.forms[0].movi));
    // Each stream's reserve for "indx", and the one for "odml" after the last "strl".
    std::vector<size_t> reserve, strh;
    for (size_t strl = findTag(out, "strl"); strl != std::string::npos; strl = findTag(out, "strl", strl + 4)) {
        const size_t junk = findTag(out, "JUNK", strl);
        ASSERT_LT(junk, strl + le32At(out, strl - 4)) << "no index room in a stream's header";
        ASSERT_EQ(tagAt(out, strl + 4), "strh");
        reserve.push_back(junk);
        strh.push_back(strl + 12);
    }
    const size_t hdrl = findTag(out, "hdrl") - 8;
    size_t odml = findTag(out, "JUNK", reserve.back() + 8 + le32At(out, reserve.back() + 4));
    ASSERT_LT(odml, hdrl + 8 + le32At(out, hdrl + 4)) << "no odml room in hdrl";

    struct Super {
        uint64_t at;
        uint32_t size, duration;
    };
    std::vector<std::vector<Super>> supers(reserve.size());
    std::vector<std::string> ids(reserve.size());
    uint32_t videoFrames = 0;
    const size_t forms = std::max<size_t>(1, l.forms), n = m.chunks.size();
    for (size_t f = 0; f < forms; ++f) {
        const size_t riff = f == 0 ? 0 : out.size();
        if (f > 0) {
            tag(out, "RIFF"), le(out, 0, 4), tag(out, "AVIX");
        }
        const size_t list = out.size(), type = list + 8;
        tag(out, "LIST"), le(out, 0, 4), tag(out, "movi");
        const size_t first = n * f / forms, last = n * (f + 1) / forms;
        std::vector<uint64_t> at(n);
        Bytes index;
        for (size_t i = first; i < last; ++i) {
            const AviChunkAt &c = m.chunks[i];
            at[i] = out.size();
            tag(index, c.id.c_str());
            le(index, flags[i], 4), le(index, uint32_t(at[i] - type), 4), le(index, c.size, 4);
            append(out, riffChunk(c.id.c_str(), Bytes(b.begin() + long(c.at + 8), b.begin() + long(c.at + 8 + c.size)),
                                  l.pad));
            if (c.id.compare(2, 2, "dc") == 0 || c.id.compare(2, 2, "db") == 0)
                ++videoFrames;
        }
        for (size_t s = 0; forms > 1 && s < reserve.size(); ++s) {
            Bytes ix, entries;
            uint32_t count = 0, bytes = 0;
            for (size_t i = first; i < last; ++i) {
                const AviChunkAt &c = m.chunks[i];
                if (std::stoul(c.id.substr(0, 2)) != s)
                    continue;
                ids[s] = c.id;
                le(entries, uint32_t(at[i] + 8 - type), 4);
                le(entries, c.size | (flags[i] & 0x10 ? 0 : 0x80000000u), 4);
                ++count, bytes += c.size;
            }
            le(ix, 2, 2), ix.push_back(0), ix.push_back(1); // longs per entry, sub-type, index of chunks
            le(ix, count, 4);
            tag(ix, ids[s].empty() ? "00dc" : ids[s].c_str());
            le(ix, uint32_t(type), 4), le(ix, uint32_t(uint64_t(type) >> 32), 4), le(ix, 0, 4);
            append(ix, entries);
            // A sound stream of fixed-size samples counts its duration in them.
            const uint32_t sample = tagAt(out, strh[s]) == "auds" ? le32At(out, strh[s] + 44) : 0;
            const std::string ixId = "ix" + std::string(ids[s].empty() ? "00" : ids[s].substr(0, 2));
            supers[s].push_back({out.size(), uint32_t(ix.size() + 8), sample > 0 ? bytes / sample : count});
            append(out, riffChunk(ixId.c_str(), ix));
        }
        put32le(out, list + 4, uint32_t(out.size() - list - 8));
        if (out.size() & 1)
            out.push_back(0); // the list's own pad byte, whatever its chunks lack
        if (f == 0)
            append(out, riffChunk("idx1", index));
        put32le(out, riff + 4, uint32_t(out.size() - riff - 8));
    }
    if (forms > 1) {
        for (size_t s = 0; s < reserve.size(); ++s) {
            const size_t r = reserve[s], room = le32At(out, r + 4);
            ASSERT_LE(24 + 16 * supers[s].size(), room);
            Bytes indx;
            le(indx, 4, 2), indx.push_back(0), indx.push_back(0); // longs per entry, sub-type, index of indexes
            le(indx, uint32_t(supers[s].size()), 4);
            tag(indx, ids[s].c_str());
            le(indx, 0, 4), le(indx, 0, 4), le(indx, 0, 4);
            for (const Super &e : supers[s]) {
                le(indx, uint32_t(e.at), 4), le(indx, uint32_t(e.at >> 32), 4);
                le(indx, e.size, 4), le(indx, e.duration, 4);
            }
            indx.resize(room, 0);
            std::copy(indx.begin(), indx.end(), out.begin() + long(r + 8));
            std::copy_n("indx", 4, out.begin() + long(r));
        }
        const size_t room = le32At(out, odml + 4);
        ASSERT_GE(room, 4u + 8 + 4);
        Bytes list;
        tag(list, "odml"), tag(list, "dmlh"), le(list, uint32_t(room - 12), 4), le(list, videoFrames, 4);
        list.resize(room, 0);
        std::copy_n("LIST", 4, out.begin() + long(odml));
        std::copy(list.begin(), list.end(), out.begin() + long(odml + 8));
    }
    writeFile(file, out);
}

} // namespace kvtest
