// Small WAV and ZIP fixtures written by code and a stand-in sound card, shared by the
// sound, message box and dialog tests.
#pragma once

#include "platform/sound_out.h"
#include "tests/support/bytes.h"
#include "tests/support/programs.h"
#include "tests/support/scratch.h"

#include <wx/init.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fixture {

using kvtest::Bytes;
using kvtest::readFile;
using kvtest::ScratchDir;
using kvtest::writeFile;

inline void put16(Bytes &b, uint16_t v) { kvtest::le(b, v, 2); }
inline void put32(Bytes &b, uint32_t v) { kvtest::le(b, v, 4); }

// One RIFF chunk; an odd body gets its pad byte.
inline Bytes chunk(const char *id, const Bytes &body, uint32_t statedLength = UINT32_MAX)
{
    return kvtest::riffChunk(id, body, true, statedLength == UINT32_MAX ? -1 : int64_t(statedLength));
}

inline Bytes riff(const std::vector<Bytes> &chunks, const char *form = "WAVE") { return kvtest::riffForm(form, chunks); }

// A "fmt " body: 16 bytes, or 18 plus extra when extra is given.
inline Bytes fmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                     const Bytes *extra = nullptr)
{
    Bytes b;
    uint16_t align = (uint16_t)(channels * (bits / 8));
    put16(b, tag);
    put16(b, channels);
    put32(b, rate);
    put32(b, rate * align);
    put16(b, align);
    put16(b, bits);
    if (extra) {
        put16(b, (uint16_t)extra->size());
        b.insert(b.end(), extra->begin(), extra->end());
    }
    return b;
}

inline Bytes pcm16(const std::vector<int16_t> &samples)
{
    Bytes b;
    for (int16_t s : samples)
        put16(b, (uint16_t)s);
    return b;
}

inline Bytes pcmWave(uint16_t channels, uint32_t rate, uint16_t bits, const Bytes &data)
{
    return riff({chunk("fmt ", fmtBody(1, channels, rate, bits)), chunk("data", data)});
}

// Writes a ZIP archive of the given members; stored members keep their bytes verbatim
// in the file, so a test can damage them.
inline bool writeZip(const std::string &path, const std::vector<std::pair<std::string, Bytes>> &members,
                     bool stored = false)
{
    wxFFileOutputStream file(path);
    if (!file.IsOk())
        return false;
    wxZipOutputStream zip(file, stored ? 0 : -1);
    for (const auto &m : members) {
        wxZipEntry *entry = new wxZipEntry(wxString::FromUTF8(m.first.c_str()));
        if (stored)
            entry->SetMethod(wxZIP_METHOD_STORE);
        if (!zip.PutNextEntry(entry) || !zip.WriteAll(m.second.data(), m.second.size()))
            return false;
    }
    return zip.Close() && file.Close();
}

// A stand-in sound card that plays no faster than the test reads: ALSA's own "file"
// plugin writing raw samples into a FIFO. A sound stays open on it while the FIFO is full.
class SlowDevice {
public:
    explicit SlowDevice(const std::string &path) : path_(path)
    {
        signal(SIGPIPE, SIG_IGN); // a writer left behind must not end the test
        if (mkfifo(path.c_str(), 0600) == 0)
            fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    }
    ~SlowDevice()
    {
        if (fd_ >= 0)
            close(fd_); // wakes writers still blocked on a full FIFO
    }
    bool ok() const { return fd_ >= 0; }
    std::string name() const { return "file:'" + path_ + "',raw"; }

    // Reads until every writer has closed the FIFO; the bytes read, or -1 on time-out.
    long long drain(int timeoutMs)
    {
        long long total = 0;
        char buf[65536];
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            poll(&p, 1, 50);
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n > 0)
                total += n;
            else if (n == 0 && SND_openOutputs() == 0)
                return total;
        }
        return -1;
    }

private:
    std::string path_;
    int fd_ = -1;
};

// Waits until `count` sounds hold the device at once.
inline bool outputsReach(int count, int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (SND_openOutputs() < count && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return SND_openOutputs() >= count;
}

} // namespace fixture
