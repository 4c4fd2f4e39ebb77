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
constexpr FOURCC kIdx1 = KV_FOURCC('i', 'd', 'x', '1');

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
    // A few bytes anywhere, the window kept: an index's entries may point all over the
    // file, and refilling the window for each would read it many times over.
    bool peek(uint64_t off, void* dst, size_t n) {
        if (off > size_ || n > size_ - off) return false;
        if (off >= bufOff_ && off + n <= bufOff_ + bufLen_) {
            memcpy(dst, buf_.data() + (off - bufOff_), n);
            return true;
        }
        return readDirect(off, dst, n);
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
    bool cut;           // the declared size ran past the enclosing range
};

bool readThrough(void* context, uint64_t offset, void* into, size_t bytes) {
    return static_cast<FileReader*>(context)->read(offset, into, bytes);
}

// A size a writer leaves for one it meant to write later: the list's type alone, less,
// or all ones.
bool placeholderSize(uint32_t size) { return size <= 4 || size == 0xFFFFFFFFu; }

// Calls fn(chunk) for each chunk in [begin, end); stops early when fn returns false. A
// "movi" list or a form whose size is below its type's four bytes still has its type
// (a recorder stopped before writing the sizes): it is taken as holding that type
// alone, and the walk goes on behind it.
template <class Fn>
bool walk(FileReader& rd, uint64_t begin, uint64_t end, Fn fn) {
    RiffSource source;
    source.size = rd.size();
    source.read = readThrough;
    source.context = &rd;
    RiffChunk rc;
    uint64_t pos = begin;
    for (; riff_readChunk(source, pos, end, rc);) {
        Chunk c;
        c.id = riff_get32(rc.tag);
        c.size = rc.declared;
        c.data = rc.data;
        c.present = rc.size;
        c.cut = rc.cut;
        c.listType = (c.id == kList || c.id == kRiff) && rc.hasType ? riff_get32(rc.type) : 0;
        uint64_t next = rc.next;
        uint8_t type[4];
        if ((c.id == kList || c.id == kRiff) && rc.declared < 4 && c.data + 4 <= std::min(end, rd.size()) &&
            rd.read(c.data, type, sizeof type)) {
            const FOURCC t = riff_get32(type);
            if (t == (c.id == kList ? kMovi : kAvi) || (c.id == kRiff && t == kAviX)) {
                c.listType = t;
                c.present = 4;
                next = c.data + 4;
            }
        }
        if (!fn(c)) return true;
        pos = next;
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

// The stream a data chunk "##xx" belongs to; -1 for other chunks and unknown streams.
int streamOf(FOURCC id, const AviLayout& l) {
    int d0 = digit(id & 0xff), d1 = digit((id >> 8) & 0xff);
    if (d0 < 0 || d1 < 0) return -1;
    size_t n = (size_t)(d0 * 10 + d1);
    return n < l.streams.size() ? (int)n : -1;
}

// Writers name chunks with printable characters; anything else is a walk out of step.
bool printableId(FOURCC id) {
    for (int i = 0; i < 4; i++) {
        uint8_t b = (id >> (8 * i)) & 0xff;
        if (b < 0x20 || b > 0x7e) return false;
    }
    return true;
}

// What the walk of the data lists gathers besides the chunks.
struct DataWalk {
    size_t total = 0;          // chunks recorded
    uint64_t scannedTo = 0;    // data lists are read from here on, so that no chunk counts twice
    uint64_t stoppedAt = 0;    // where the last walk of a list ended
    bool lost = false;         // the walk met bytes it could not follow before a list's end
    uint64_t behind = 0;       // where chunks go on behind a list whose size falls short
    bool haveIdx1 = false;     // the first form's "idx1"
    uint64_t idx1 = 0;
    uint32_t idx1Bytes = 0;
    std::vector<uint64_t> bases;  // offsets of the first form's "movi" types, where idx1 may count from
};

void record(AviStreamLayout& s, uint64_t offset, uint32_t size, DataWalk& dw) {
    s.chunks.push_back({offset, size, s.dataBytes});
    s.dataBytes += size;
    dw.total++;
}

void noteIdx1(const Chunk& c, DataWalk& dw) {
    if (dw.haveIdx1) return;
    dw.haveIdx1 = true;
    dw.idx1 = c.data;
    dw.idx1Bytes = c.present;
}

// Records the data chunks "##xx" of the "movi" list (and of "rec " lists inside it). A
// chunk that runs past a list ending before the file does, or a header of no chunk,
// means the walk is out of step: the rest of the list is lost to it.
void scanMovi(FileReader& rd, uint64_t begin, uint64_t end, AviLayout& out, DataWalk& dw, int depth) {
    walk(rd, begin, end, [&](const Chunk& c) {
        if (dw.total >= kAviMaxChunks) return false;
        if (c.id == 0) return false;  // zeros a writer filled the rest with
        if (!printableId(c.id) || (c.cut && end < rd.size())) {
            dw.lost = true;
            if (printableId(c.id) && c.data + c.size <= rd.size()) dw.behind = c.data + c.size + (c.size & 1);
            return false;
        }
        if (c.id == kRiff) {  // the next form: a placeholder list ends there
            dw.stoppedAt = c.data - kChunkHeader;
            return false;
        }
        if (c.id == kList) {
            if (c.listType == kRec && depth < 2)
                scanMovi(rd, c.data + 4, c.data + c.present, out, dw, depth + 1);
            return true;
        }
        if (c.id == kIdx1 && depth == 0) noteIdx1(c, dw);
        int n = streamOf(c.id, out);
        if (n >= 0) record(out.streams[(size_t)n], c.data, c.present, dw);
        return true;
    });
}

// Reads a "movi" list. Only the last of its form can be a placeholder that a writer to
// a pipe left (GStreamer leaves "movi" and the form at what the headers take, the
// chunks behind them up to the file's end): that one reaches the end of the file, an
// earlier one holds nothing.
void readMovi(FileReader& rd, const Chunk& c, bool last, AviLayout& out, DataWalk& dw) {
    uint64_t begin = std::max(c.data + 4, dw.scannedTo), end = c.data + c.present;
    if (placeholderSize(c.size)) end = last ? rd.size() : begin;
    if (begin >= end) return;
    dw.stoppedAt = end;
    scanMovi(rd, begin, end, out, dw, 0);
    dw.scannedTo = dw.stoppedAt;
}

// One "idx1" entry.
struct IndexEntry {
    FOURCC id;
    uint32_t offset, size;
};

// idx1 entries in order, read a block at a time through a reader of their own (the
// chunks they point at are read through the walk's).
class IndexReader {
public:
    IndexReader(int fd, uint64_t size, uint64_t at, uint32_t bytes)
        : rd_(fd, size), at_(at), count_(bytes / kEntry) {}
    bool get(size_t i, IndexEntry& e) {
        if (i >= count_) return false;
        if (i < first_ || i >= first_ + held_) {
            held_ = std::min<size_t>(kBlock, count_ - i);
            first_ = i;
            if (!rd_.read(at_ + i * kEntry, block_, held_ * kEntry)) return (held_ = 0), false;
        }
        const uint8_t* p = block_ + (i - first_) * kEntry;
        e = {riff_get32(p), riff_get32(p + 8), riff_get32(p + 12)};
        return true;
    }

private:
    static constexpr size_t kEntry = 16, kBlock = 1024;
    FileReader rd_;
    uint64_t at_;
    size_t count_, first_ = 0, held_ = 0;
    uint8_t block_[kBlock * kEntry];
};

// Whether a chunk header with that id stands at pos.
bool idAt(FileReader& rd, uint64_t pos, FOURCC id) {
    uint8_t h[4];
    return rd.peek(pos, h, sizeof h) && riff_get32(h) == id;
}

// Where idx1's offsets count from: the "movi" type of the first form, or the file's
// start; the one at which its first entries find headers of their ids. false if neither.
bool indexBase(FileReader& rd, IndexReader& index, const AviLayout& out, const DataWalk& dw, uint64_t& base) {
    constexpr size_t kProbe = 8;
    std::vector<uint64_t> bases = dw.bases;
    bases.push_back(0);
    for (uint64_t b : bases) {
        size_t checked = 0, matched = 0;
        IndexEntry e;
        for (size_t i = 0; checked < kProbe && index.get(i, e); i++) {
            if (streamOf(e.id, out) < 0) continue;
            checked++;
            matched += idAt(rd, b + e.offset, e.id) ? 1 : 0;
        }
        if (checked > 0 && matched == checked) {
            base = b;
            return true;
        }
    }
    return false;
}

// The first form's data chunks as its idx1 gives them, in place of the walk's; each
// chunk once, in file order, and only where a header of the entry's id stands. false
// (the walk's chunks kept) when there is no such index.
bool readIndex(int fd, FileReader& rd, AviLayout& out, DataWalk& dw) {
    if (!dw.haveIdx1) return false;
    IndexReader index(fd, rd.size(), dw.idx1, dw.idx1Bytes);
    uint64_t base;
    if (!indexBase(rd, index, out, dw, base)) return false;
    for (auto& s : out.streams) {
        s.chunks.clear();
        s.dataBytes = 0;
    }
    dw.total = 0;
    uint64_t next = 0;  // where the chunk after the last one taken may stand
    IndexEntry e;
    for (size_t i = 0; dw.total < kAviMaxChunks && index.get(i, e); i++) {
        const int n = streamOf(e.id, out);
        const uint64_t pos = base + e.offset;
        if (n < 0 || pos < next || pos + kChunkHeader > rd.size() || !idAt(rd, pos, e.id)) continue;
        const uint64_t data = pos + kChunkHeader;
        const uint32_t size = (uint32_t)std::min<uint64_t>(e.size, rd.size() - data);
        record(out.streams[(size_t)n], data, size, dw);
        next = data + size;
    }
    return true;
}

// Walks one form's chunks: the header list (in the first form) and the "movi" lists.
// Data chunks that lie in the form beside its lists, where no placeholder list reaches
// them, are chunks the walk of the lists missed.
LONG readForm(FileReader& rd, const Chunk& form, bool firstForm, AviLayout& out, DataWalk& dw, bool& haveHdrl,
              bool& haveMovi) {
    LONG err = 0;
    bool pending = false, stray = false;
    Chunk movi{};
    const uint64_t end = placeholderSize(form.size) ? rd.size() : form.data + form.present;
    walk(rd, form.data + 4, end, [&](const Chunk& c) {
        if (c.id == kIdx1 && firstForm) noteIdx1(c, dw);
        if (streamOf(c.id, out) >= 0) stray = true;
        if (c.id != kList) return true;
        if (c.listType == kHdrl && !haveHdrl && firstForm) {
            haveHdrl = true;
            if ((err = parseHdrl(rd, c, out)) != 0) return false;
        } else if (c.listType == kMovi && haveHdrl) {
            haveMovi = true;
            if (pending) readMovi(rd, movi, false, out, dw);
            dw.lost = dw.lost || stray;
            stray = false;
            pending = true;
            movi = c;
            if (firstForm && dw.bases.size() < 3 && (dw.bases.empty() || !placeholderSize(c.size)))
                dw.bases.push_back(c.data);
        }
        return true;
    });
    if (err) return err;
    if (pending) readMovi(rd, movi, true, out, dw);
    // A list whose size falls short has the index behind its last chunks, where the
    // walk of the form, which went on at the list's stated end, did not see it.
    if (dw.lost && firstForm && !dw.haveIdx1 && dw.behind > 0)
        walk(rd, dw.behind, end, [&](const Chunk& c) {
            if (c.id == kIdx1) noteIdx1(c, dw);
            return !dw.haveIdx1;
        });
    if (pending && firstForm && std::find(dw.bases.begin(), dw.bases.end(), movi.data) == dw.bases.end())
        dw.bases.push_back(movi.data);
    dw.lost = dw.lost || (stray && !(pending && placeholderSize(movi.size)));
    return 0;
}

}  // namespace

LONG avi_read_layout(int fd, AviLayout& out) {
    out = AviLayout();
    struct stat st;
    if (fstat(fd, &st) != 0) return AVIERR_FILEREAD;
    FileReader rd(fd, (uint64_t)st.st_size);

    bool first = true, haveHdrl = false, haveMovi = false;
    LONG err = 0;
    DataWalk dw;
    // The first RIFF "AVI " form holds the headers; later "AVIX" forms only more data.
    bool ok = walk(rd, 0, rd.size(), [&](const Chunk& riff) {
        if (riff.id != kRiff || riff.listType != (first ? kAvi : kAviX)) {
            if (first) err = AVIERR_BADFORMAT;
            return false;
        }
        const bool firstForm = first;
        first = false;
        if ((err = readForm(rd, riff, firstForm, out, dw, haveHdrl, haveMovi)) != 0) return false;
        // Where the walk lost its step, the index finds the chunks; without one the file
        // cannot be read as a whole.
        if (dw.lost && firstForm && readIndex(fd, rd, out, dw)) dw.lost = false;
        if (dw.lost) err = AVIERR_BADFORMAT;
        return err == 0 && !placeholderSize(riff.size);
    });
    if (err) return err;
    if (first || !haveHdrl || !haveMovi) return ok ? AVIERR_BADFORMAT : AVIERR_FILEREAD;
    // An empty video chunk is a frame slot where a picture after it gives it its time;
    // those after the last picture hold nothing, and ffmpeg shows none of them.
    for (AviStreamLayout& s : out.streams)
        if (s.fccType == streamtypeVIDEO)
            while (!s.chunks.empty() && s.chunks.back().size == 0) s.chunks.pop_back();
    return 0;
}
