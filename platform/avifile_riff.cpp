#include "platform/avifile_riff.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "formats/riff_reader.h"
#include "platform/avifile.h"

namespace {

constexpr FOURCC kRiff = KV_FOURCC('R', 'I', 'F', 'F');
constexpr FOURCC kList = KV_FOURCC('L', 'I', 'S', 'T');
constexpr FOURCC kAvi = KV_FOURCC('A', 'V', 'I', ' ');
constexpr FOURCC kAviX = KV_FOURCC('A', 'V', 'I', 'X');
constexpr FOURCC kHdrl = KV_FOURCC('h', 'd', 'r', 'l');
constexpr FOURCC kAvih = KV_FOURCC('a', 'v', 'i', 'h');
constexpr FOURCC kStrl = KV_FOURCC('s', 't', 'r', 'l');
constexpr FOURCC kStrh = KV_FOURCC('s', 't', 'r', 'h');
constexpr FOURCC kStrf = KV_FOURCC('s', 't', 'r', 'f');
constexpr FOURCC kStrn = KV_FOURCC('s', 't', 'r', 'n');
constexpr FOURCC kMovi = KV_FOURCC('m', 'o', 'v', 'i');
constexpr FOURCC kRec = KV_FOURCC('r', 'e', 'c', ' ');

constexpr uint32_t kChunkHeader = 8;  // id + size
constexpr uint32_t kAvihBytes = 56;
constexpr uint32_t kStrhBytes = 56;
constexpr uint32_t kStrhMinBytes = 48;  // without the frame rectangle
constexpr uint32_t kStrnMaxBytes = 256;

// pread through a window buffer, so that walking many small chunk headers is cheap.
class FileReader {
public:
    FileReader(int fd, uint64_t size) : fd_(fd), size_(size), buf_(64 * 1024) {}
    uint64_t size() const { return size_; }
    bool read(uint64_t off, void* dst, size_t n) {
        if (off > size_ || n > size_ - off) return false;
        if (n > buf_.size()) return readDirect(off, dst, n);
        if (off < bufOff_ || off + n > bufOff_ + bufLen_) {
            size_t want = (size_t)std::min<uint64_t>(buf_.size(), size_ - off);
            if (!readDirect(off, buf_.data(), want)) return false;
            bufOff_ = off;
            bufLen_ = want;
        }
        memcpy(dst, buf_.data() + (off - bufOff_), n);
        return true;
    }

private:
    bool readDirect(uint64_t off, void* dst, size_t n) {
        uint8_t* p = static_cast<uint8_t*>(dst);
        while (n > 0) {
            ssize_t r = pread(fd_, p, n, (off_t)off);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            p += r;
            off += (uint64_t)r;
            n -= (size_t)r;
        }
        return true;
    }
    int fd_;
    uint64_t size_;
    std::vector<uint8_t> buf_;
    uint64_t bufOff_ = 0;
    size_t bufLen_ = 0;
};

// Little-endian fields of a header record, read in order.
class FieldReader {
public:
    FieldReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    DWORD dword() {
        DWORD v = 0;
        for (int i = 0; i < 4; i++) v |= (DWORD)byte() << (8 * i);
        return v;
    }
    WORD word() { return (WORD)(byte() | (byte() << 8)); }

private:
    uint8_t byte() { return pos_ < n_ ? p_[pos_++] : 0; }
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
};

struct Chunk {
    FOURCC id;
    uint32_t size;      // declared data size
    uint64_t data;      // offset of the data
    uint32_t present;   // data bytes inside the enclosing range
    FOURCC listType;    // for RIFF/LIST, else 0
};

bool readThrough(void* context, uint64_t offset, void* into, size_t bytes) {
    return static_cast<FileReader*>(context)->read(offset, into, bytes);
}

// Calls fn(chunk) for each chunk in [begin, end); stops early when fn returns false.
template <class Fn>
bool walk(FileReader& rd, uint64_t begin, uint64_t end, Fn fn) {
    RiffSource source;
    source.size = rd.size();
    source.read = readThrough;
    source.context = &rd;
    RiffChunk rc;
    uint64_t pos = begin;
    for (; riff_readChunk(source, pos, end, rc); pos = rc.next) {
        Chunk c;
        c.id = riff_get32(rc.tag);
        c.size = rc.declared;
        c.data = rc.data;
        c.present = rc.size;
        c.listType = (c.id == kList || c.id == kRiff) && rc.hasType ? riff_get32(rc.type) : 0;
        if (!fn(c)) return true;
    }
    // No header fits, or one that fits could not be read.
    end = std::min(end, rd.size());
    return pos > end || end - pos < kChunkHeader;
}

bool readBytes(FileReader& rd, const Chunk& c, uint32_t cap, std::vector<uint8_t>& out) {
    out.resize(std::min(c.present, cap));
    return out.empty() || rd.read(c.data, out.data(), out.size());
}

void parseAvih(const std::vector<uint8_t>& b, AviLayout& out) {
    FieldReader f(b.data(), b.size());
    out.dwMicroSecPerFrame = f.dword();
    out.dwMaxBytesPerSec = f.dword();
    f.dword();  // padding granularity
    out.dwFlags = f.dword();
    out.dwTotalFrames = f.dword();
    f.dword();  // initial frames
    f.dword();  // streams
    out.dwSuggestedBufferSize = f.dword();
    out.dwWidth = f.dword();
    out.dwHeight = f.dword();
}

void parseStrh(const std::vector<uint8_t>& b, AviStreamLayout& s) {
    FieldReader f(b.data(), b.size());
    s.fccType = f.dword();
    s.fccHandler = f.dword();
    s.dwFlags = f.dword();
    s.wPriority = f.word();
    s.wLanguage = f.word();
    s.dwInitialFrames = f.dword();
    s.dwScale = f.dword();
    s.dwRate = f.dword();
    s.dwStart = f.dword();
    s.dwLength = f.dword();
    s.dwSuggestedBufferSize = f.dword();
    s.dwQuality = f.dword();
    s.dwSampleSize = f.dword();
    for (auto& r : s.rcFrame) r = (int16_t)f.word();
}

LONG parseStrl(FileReader& rd, const Chunk& list, AviLayout& out) {
    if (out.streams.size() >= kAviMaxStreams) return 0;
    AviStreamLayout s;
    bool haveStrh = false, ok = true;
    std::vector<uint8_t> b;
    ok = walk(rd, list.data + 4, list.data + list.present, [&](const Chunk& c) {
        if (c.id == kStrh && c.present >= kStrhMinBytes) {
            if (!(ok = readBytes(rd, c, kStrhBytes, b))) return false;
            parseStrh(b, s);
            haveStrh = true;
        } else if (c.id == kStrf) {
            if (!(ok = readBytes(rd, c, kAviMaxFormatBytes, s.format))) return false;
        } else if (c.id == kStrn) {
            if (!(ok = readBytes(rd, c, kStrnMaxBytes, b))) return false;
            s.name.assign(b.begin(), b.end());
            s.name = s.name.c_str();  // up to the first zero
        }
        return true;
    }) && ok;
    if (!ok) return AVIERR_FILEREAD;
    if (haveStrh) out.streams.push_back(std::move(s));
    return 0;
}

LONG parseHdrl(FileReader& rd, const Chunk& list, AviLayout& out) {
    LONG err = 0;
    std::vector<uint8_t> b;
    bool ok = walk(rd, list.data + 4, list.data + list.present, [&](const Chunk& c) {
        if (c.id == kAvih) {
            if (!readBytes(rd, c, kAvihBytes, b)) return (err = AVIERR_FILEREAD), false;
            parseAvih(b, out);
        } else if (c.id == kList && c.listType == kStrl) {
            if ((err = parseStrl(rd, c, out)) != 0) return false;
        }
        return true;
    });
    if (!ok) return AVIERR_FILEREAD;
    return err;
}

int digit(uint8_t c) { return c >= '0' && c <= '9' ? c - '0' : -1; }

// Records the data chunks "##xx" of the "movi" list (and of "rec " lists inside it).
bool scanMovi(FileReader& rd, uint64_t begin, uint64_t end, AviLayout& out, size_t& total, int depth) {
    return walk(rd, begin, end, [&](const Chunk& c) {
        if (total >= kAviMaxChunks) return false;
        if (c.id == kList) {
            if (c.listType == kRec && depth < 2)
                scanMovi(rd, c.data + 4, c.data + c.present, out, total, depth + 1);
            return true;
        }
        int d0 = digit(c.id & 0xff), d1 = digit((c.id >> 8) & 0xff);
        if (d0 < 0 || d1 < 0) return true;
        size_t n = (size_t)(d0 * 10 + d1);
        if (n >= out.streams.size()) return true;
        AviStreamLayout& s = out.streams[n];
        s.chunks.push_back({c.data, c.present, s.dataBytes});
        s.dataBytes += c.present;
        total++;
        return true;
    });
}

}  // namespace

LONG avi_read_layout(int fd, AviLayout& out) {
    out = AviLayout();
    struct stat st;
    if (fstat(fd, &st) != 0) return AVIERR_FILEREAD;
    FileReader rd(fd, (uint64_t)st.st_size);

    bool first = true, haveHdrl = false, haveMovi = false;
    LONG err = 0;
    size_t total = 0;
    // The first RIFF "AVI " form holds the headers; later "AVIX" forms only more data.
    bool ok = walk(rd, 0, rd.size(), [&](const Chunk& riff) {
        if (riff.id != kRiff || riff.listType != (first ? kAvi : kAviX)) {
            if (first) err = AVIERR_BADFORMAT;
            return false;
        }
        first = false;
        return walk(rd, riff.data + 4, riff.data + riff.present, [&](const Chunk& c) {
            if (c.id != kList) return true;
            if (c.listType == kHdrl && !haveHdrl) {
                haveHdrl = true;
                if ((err = parseHdrl(rd, c, out)) != 0) return false;
            } else if (c.listType == kMovi && haveHdrl) {
                haveMovi = true;
                // A writer to a pipe cannot go back to its sizes: GStreamer leaves "movi"
                // (and the form) at what the headers take, with the chunks behind them up
                // to the file's end. An empty "movi" holds nothing to lose by reading on.
                const uint64_t end = c.size <= 4 ? rd.size() : c.data + c.present;
                scanMovi(rd, c.data + 4, end, out, total, 0);
            }
            return true;
        });
    });
    if (err) return err;
    if (first || !haveHdrl || !haveMovi) return ok ? AVIERR_BADFORMAT : AVIERR_FILEREAD;
    return 0;
}
