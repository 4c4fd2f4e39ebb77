// The tests' byte and file helpers: whole-file reads and writes, little- and
// big-endian stores and loads, RIFF chunks, file sizes and this process's open
// descriptors and threads.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kvtest {

using Bytes = std::vector<unsigned char>;

inline Bytes readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void writeText(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// -1 when the file cannot be read.
inline long long fileSize(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Entries of a folder, "." and ".." not counted.
inline int entriesOf(const char *folder)
{
    int n = 0;
    if (DIR *d = opendir(folder)) {
        while (const dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                ++n;
        closedir(d);
    }
    return n;
}
inline int openFiles() { return entriesOf("/proc/self/fd"); }
// Names (comm) of this process's threads that are not exiting. A joined thread stays
// listed until the kernel reaps it, marked exiting (PF_EXITING in the flags of its stat);
// a sanitizer's runtime that starts a thread of its own at the process's first
// pthread_create (ThreadSanitizer) has it started here, before the first count.
inline std::vector<std::string> liveThreadNames()
{
    static const bool runtimeThreadsStarted = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)runtimeThreadsStarted;
    const unsigned long exiting = 0x4;
    std::vector<std::string> names;
    if (DIR *d = opendir("/proc/self/task")) {
        while (const dirent *e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            const std::string task = std::string("/proc/self/task/") + e->d_name;
            const std::string stat = readText(task + "/stat");
            const size_t end = stat.rfind(')');
            if (end == std::string::npos)
                continue; // reaped meanwhile
            std::istringstream fields(stat.substr(end + 1));
            std::string skipped;
            unsigned long flags = 0;
            for (int i = 0; i < 6; ++i)
                fields >> skipped; // state, ppid, pgrp, session, tty_nr, tpgid
            if (!(fields >> flags) || (flags & exiting) != 0)
                continue;
            std::string comm = stat.substr(0, end);
            comm = comm.substr(comm.find('(') + 1);
            names.push_back(comm);
        }
        closedir(d);
    }
    return names;
}
inline int threads() { return static_cast<int>(liveThreadNames().size()); }
// Threads of this process that were given this name (pthread_setname_np).
inline int threadsNamed(const std::string &name)
{
    const std::vector<std::string> names = liveThreadNames();
    return static_cast<int>(std::count(names.begin(), names.end(), name));
}

// Appends n bytes of v, least significant first (le) or most significant first (be).
inline void le(Bytes &b, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
inline void be(Bytes &b, uint32_t v, int n)
{
    for (int i = n - 1; i >= 0; --i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
inline void tag(Bytes &b, const char *t) { b.insert(b.end(), t, t + 4); }
inline void append(Bytes &b, const Bytes &more) { b.insert(b.end(), more.begin(), more.end()); }

// Loads at an offset the caller has checked.
inline uint32_t le16At(const Bytes &b, size_t at) { return b[at] | (b[at + 1] << 8); }
inline uint32_t le32At(const Bytes &b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
inline uint32_t be32At(const Bytes &b, size_t at)
{
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}
inline std::string tagAt(const Bytes &b, size_t at) { return std::string(reinterpret_cast<const char *>(&b[at]), 4); }

// Overwrites in place.
inline void put16le(Bytes &b, size_t at, unsigned v)
{
    b[at] = v & 0xFF;
    b[at + 1] = (v >> 8) & 0xFF;
}
inline void put32le(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = (v >> (8 * i)) & 0xFF;
}

// Offset of the first occurrence of a tag at or after from; npos when missing.
inline size_t findTag(const Bytes &bytes, const char *t, size_t from = 0)
{
    const size_t n = std::strlen(t);
    for (size_t i = from; i + n <= bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, t, n) == 0)
            return i;
    return std::string::npos;
}

// One RIFF chunk: id, length (the data's own unless stated), data and the pad byte of
// an odd size unless pad is false.
inline Bytes riffChunk(const char *id, const Bytes &data, bool pad = true, int64_t statedLength = -1)
{
    Bytes b;
    tag(b, id);
    le(b, static_cast<uint32_t>(statedLength >= 0 ? statedLength : static_cast<int64_t>(data.size())), 4);
    append(b, data);
    if (pad && (data.size() & 1))
        b.push_back(0);
    return b;
}

// "RIFF" size form and the chunks in the order given.
inline Bytes riffForm(const char *form, const std::vector<Bytes> &chunks)
{
    Bytes body;
    tag(body, form);
    for (const Bytes &c : chunks)
        append(body, c);
    return riffChunk("RIFF", body, false);
}

} // namespace kvtest
