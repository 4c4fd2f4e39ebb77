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
constexpr FOURCC kIndx = KV_FOURCC('i', 'n', 'd', 'x');
constexpr FOURCC kJunk = KV_FOURCC('J', 'U', 'N', 'K');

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
        const uint8_t* p = at(off, n);
        if (!p) return false;
        memcpy(dst, p, n);
        return true;
    }
    // n bytes at off inside the window, refilled from off when they are not in it (a scan
    // that moves on byte by byte reads each byte once); null past the end or on failure.
    const uint8_t* at(uint64_t off, size_t n) {
        if (off > size_ || n > size_ - off || n > buf_.size()) return nullptr;
        if (off < bufOff_ || off + n > bufOff_ + bufLen_) {
            size_t want = (size_t)std::min<uint64_t>(buf_.size(), size_ - off);
            if (!readDirect(off, buf_.data(), want)) return (bufLen_ = 0), nullptr;
            bufOff_ = off;
            bufLen_ = want;
        }
        return buf_.data() + (off - bufOff_);
    }
    // Whether the n bytes at off are in the window.
    bool holds(uint64_t off, size_t n) const { return off >= bufOff_ && off + n <= bufOff_ + bufLen_; }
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

// Each stream's OpenDML "indx" bytes as stored (empty without one), beside out.streams.
using SuperIndexes = std::vector<std::vector<uint8_t>>;

LONG parseStrl(FileReader& rd, const Chunk& list, AviLayout& out, SuperIndexes& indexes) {
    if (out.streams.size() >= kAviMaxStreams) return 0;
    AviStreamLayout s;
    std::vector<uint8_t> indx;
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
        } else if (c.id == kIndx) {
            if (!(ok = readBytes(rd, c, kAviMaxFormatBytes, indx))) return false;
        }
        return true;
    }) && ok;
    if (!ok) return AVIERR_FILEREAD;
    if (haveStrh) {
        out.streams.push_back(std::move(s));
        indexes.push_back(std::move(indx));
    }
    return 0;
}

LONG parseHdrl(FileReader& rd, const Chunk& list, AviLayout& out, SuperIndexes& indexes) {
    LONG err = 0;
    std::vector<uint8_t> b;
    bool ok = walk(rd, list.data + 4, list.data + list.present, [&](const Chunk& c) {
        if (c.id == kAvih) {
            if (!readBytes(rd, c, kAvihBytes, b)) return (err = AVIERR_FILEREAD), false;
            parseAvih(b, out);
        } else if (c.id == kList && c.listType == kStrl) {
            // A stream's list that runs past the header list's end is read as far as its
            // own size and the file go: mencoder leaves the pad byte of an odd list before
            // it out of the header list's size, and the format block is whole behind it.
            Chunk whole = c;
            if (c.cut) whole.present = (uint32_t)std::min<uint64_t>(c.size, rd.size() - c.data);
            if ((err = parseStrl(rd, whole, out, indexes)) != 0) return false;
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

// The data: every chunk header from the header list's end to the file's end, stepped
// through whatever lists and forms hold them. The sizes of "movi" lists and forms are
// not followed (recorders, pipes and damage leave them short, long or wrapped): a list's
// chunks follow its type, and whatever follows a list is read on.

// What a header is to the scan of the data.
enum class Kind {
    None,   // no header the scan follows: damage, or bytes inside a chunk
    Data,   // a known stream's chunk whose size fits in the file
    Cut,    // a known stream's chunk that runs past the file's end
    Enter,  // a "movi" or "rec " list, an "AVIX" form: chunks follow its type
    Form,   // a RIFF "AVI " form after the first: another file's headers and data
    Skip,   // a chunk stepped over: an index, "JUNK", another list
    End,    // a RIFF form of another kind: the AVI data ends there
};

struct Header {
    Kind kind = Kind::None;
    FOURCC id = 0;
    uint32_t size = 0;
    int stream = -1;
};

constexpr uint32_t kListHeader = 12;  // id + size + type
constexpr uint64_t kNowhere = UINT64_MAX;

uint64_t get64(const uint8_t* p) { return riff_get32(p) | (uint64_t)riff_get32(p + 4) << 32; }

// OpenDML's standard index chunks, "ix##" (or "##ix").
bool isStdIndexId(FOURCC id) {
    const uint8_t b[4] = {(uint8_t)id, (uint8_t)(id >> 8), (uint8_t)(id >> 16), (uint8_t)(id >> 24)};
    return (b[0] == 'i' && b[1] == 'x' && digit(b[2]) >= 0 && digit(b[3]) >= 0) ||
           (digit(b[0]) >= 0 && digit(b[1]) >= 0 && b[2] == 'i' && b[3] == 'x');
}

// The header of the n >= 8 bytes h at pos. Strict is for bytes met while looking for the
// step again: only headers AVI writers put in the data count, not any printable id.
Header classify(const uint8_t* h, size_t n, uint64_t pos, uint64_t fileSize, const AviLayout& l, bool strict) {
    Header r;
    r.id = riff_get32(h);
    r.size = riff_get32(h + 4);
    const bool fits = r.size <= fileSize - (pos + kChunkHeader);
    const FOURCC type = n >= kListHeader ? riff_get32(h + 8) : 0;
    if (r.id == kList || r.id == kRiff) {
        if (n < kListHeader) return r;
        if (r.id == kList && (type == kMovi || type == kRec)) r.kind = Kind::Enter;
        else if (r.id == kRiff && type == kAviX) r.kind = Kind::Enter;
        else if (r.id == kRiff && type == kAvi) r.kind = Kind::Form;
        else if (r.id == kList && printableId(type) && fits) r.kind = Kind::Skip;
        else if (r.id == kRiff && printableId(type) && !strict) r.kind = Kind::End;
        return r;
    }
    if (r.id == kIdx1 || r.id == kIndx || r.id == kJunk || isStdIndexId(r.id)) {
        if (fits) r.kind = Kind::Skip;
        return r;
    }
    if (!printableId(r.id)) return r;
    r.stream = streamOf(r.id, l);
    if (r.stream >= 0) r.kind = fits ? Kind::Data : strict ? Kind::None : Kind::Cut;
    else if (fits && !strict) r.kind = Kind::Skip;
    return r;
}

// Where the scan goes on after the header at pos.
uint64_t following(uint64_t pos, const Header& h) {
    if (h.kind == Kind::Enter || h.kind == Kind::Form) return pos + kListHeader;
    return pos + kChunkHeader + h.size + (h.size & 1);
}

// Whether a header AVI writers put in the data stands at pos, read without moving the
// window; the file's end counts as one.
bool headerAt(FileReader& rd, uint64_t pos, const AviLayout& l) {
    if (pos == rd.size()) return true;
    if (pos > rd.size() || rd.size() - pos < kChunkHeader) return false;
    uint8_t h[kListHeader];
    const size_t n = (size_t)std::min<uint64_t>(sizeof h, rd.size() - pos);
    return rd.peek(pos, h, n) && classify(h, n, pos, rd.size(), l, true).kind != Kind::None;
}

// Whether the chunk of data bytes at data ends where a header (or the file's end)
// follows it, with its pad byte or without.
bool endsOnHeader(FileReader& rd, uint64_t data, uint32_t size, const AviLayout& l) {
    const uint64_t end = data + size;
    return headerAt(rd, end + (size & 1), l) || ((size & 1) && headerAt(rd, end, l));
}

// A header met while looking for the step again is taken only where its own end lands on
// another one: bytes inside a frame that happen to look like a header rarely do.
bool confirmed(FileReader& rd, uint64_t pos, const Header& h, const AviLayout& l) {
    if (h.kind == Kind::Enter || h.kind == Kind::Form) return headerAt(rd, pos + kListHeader, l);
    return endsOnHeader(rd, pos + kChunkHeader, h.size, l);
}

// One data chunk as the scan or an index gives it.
struct Found {
    uint64_t data;
    uint32_t size;
    uint16_t stream;
    uint8_t trust;  // where two overlap, the one trusted more is kept
};
constexpr uint8_t kResynced = 0, kWalked = 1, kIndexed = 2;

struct DataScan {
    std::vector<Found> chunks;
    bool damaged = false;           // the scan lost its step and looked for it again
    bool haveMovi = false;
    std::vector<uint64_t> moviTypes;  // the first "movi" lists' types, where idx1 may count from
    bool haveIdx1 = false;          // the first file's "idx1"
    uint64_t idx1 = 0;
    uint32_t idx1Bytes = 0;
};

// The next position from `from` on where a confirmed header stands, reading each byte
// once; kNowhere when there is none before the file's end. A confirmation beyond the
// window is a read of its own: bytes crafted as one near-miss header after another get
// one such read per kFarCheckBytes scanned (after the first kFarChecks), the others only
// those that end within the window.
uint64_t resync(FileReader& rd, uint64_t from, const AviLayout& l) {
    constexpr uint64_t kFarChecks = 64, kFarCheckBytes = 256;
    const uint64_t size = rd.size();
    uint64_t far = 0;
    for (uint64_t p = from; p < size && size - p >= kChunkHeader; p++) {
        const size_t n = (size_t)std::min<uint64_t>(kListHeader, size - p);
        const uint8_t* h = rd.at(p, n);
        if (!h) return kNowhere;
        // Every header taken here starts with a digit or one of these letters.
        if (digit(h[0]) < 0 && h[0] != 'L' && h[0] != 'R' && h[0] != 'i' && h[0] != 'J') continue;
        const Header c = classify(h, n, p, size, l, true);
        if (c.kind == Kind::None) continue;
        const uint64_t end = c.kind == Kind::Enter || c.kind == Kind::Form ? p + kListHeader : p + kChunkHeader + c.size;
        if (!rd.holds(end, kListHeader + 1)) {
            if (far >= kFarChecks + (p - from) / kFarCheckBytes) continue;
            far++;
        }
        if (confirmed(rd, p, c, l)) return p;
    }
    return kNowhere;
}

// Whether the RIFF "AVI " form at pos (a second file joined to the first) holds streams
// of the same kinds and formats as the first file's, so that its data reads on.
bool sameStreams(FileReader& rd, uint64_t pos, const AviLayout& first) {
    AviLayout other;
    SuperIndexes unused;
    bool found = false;
    LONG err = 0;
    // Its header list first, "JUNK" alone before it: a form of nothing else is looked
    // at no further, so that such forms one after another are read once.
    walk(rd, pos + kListHeader, rd.size(), [&](const Chunk& c) {
        if (c.id == kJunk) return true;
        if (c.id == kList && c.listType == kHdrl) {
            found = true;
            err = parseHdrl(rd, c, other, unused);
        }
        return false;
    });
    if (!found || err || other.streams.size() != first.streams.size()) return false;
    for (size_t i = 0; i < first.streams.size(); i++) {
        const AviStreamLayout &a = first.streams[i], &b = other.streams[i];
        if (a.fccType != b.fccType || a.fccHandler != b.fccHandler || a.format != b.format) return false;
    }
    return true;
}

void noteIdx1(uint64_t pos, const Header& h, DataScan& scan) {
    if (scan.haveIdx1) return;
    scan.haveIdx1 = true;
    scan.idx1 = pos + kChunkHeader;
    scan.idx1Bytes = h.size;
}

// Records every data chunk from begin to the file's end. Where a header cannot be
// followed (zeros before the data ends are damage, not a writer's filling), the scan
// looks on from the end of the last chunk for the next confirmed header, so that only
// the damaged chunks are lost.
void scanData(FileReader& rd, uint64_t begin, const AviLayout& l, DataScan& scan) {
    const uint64_t size = rd.size();
    uint64_t pos = begin, resumeFrom = begin;
    bool joined = false;  // past a second file's headers, whose index is its own
    uint8_t trust = kWalked;
    while (pos < size && size - pos >= kChunkHeader && scan.chunks.size() < kAviMaxChunks) {
        const size_t n = (size_t)std::min<uint64_t>(kListHeader, size - pos);
        uint8_t b[kListHeader];
        if (!rd.read(pos, b, n)) return;
        const Header h = classify(b, n, pos, size, l, false);
        const uint64_t data = pos + kChunkHeader;
        switch (h.kind) {
            case Kind::Data:
                scan.chunks.push_back({data, h.size, (uint16_t)h.stream, trust});
                break;
            case Kind::Enter:
                if (h.id == kList && riff_get32(b + 8) == kMovi) {
                    scan.haveMovi = true;
                    if (!joined && scan.moviTypes.size() < 3) scan.moviTypes.push_back(data);
                }
                break;
            case Kind::Skip:
                if (h.id == kIdx1 && !joined) noteIdx1(pos, h, scan);
                break;
            case Kind::Form:
                if (!sameStreams(rd, pos, l)) return;
                joined = true;
                break;
            case Kind::End:
                return;
            case Kind::Cut:
            case Kind::None: {
                // A chunk that runs past the file's end is its last one cut short, unless
                // headers follow inside it: then its size was damaged.
                scan.damaged = true;
                const uint64_t next = resync(rd, h.kind == Kind::Cut ? data : resumeFrom, l);
                if (next == kNowhere) {
                    if (h.kind == Kind::Cut) scan.chunks.push_back({data, (uint32_t)(size - data), (uint16_t)h.stream, trust});
                    return;
                }
                pos = resumeFrom = next;
                trust = kResynced;
                continue;
            }
        }
        if (h.kind == Kind::Data) trust = kWalked;
        pos = following(pos, h);
        resumeFrom = h.kind == Kind::Data || h.kind == Kind::Skip ? data + h.size : pos;
        // Odd chunks some writers leave without their pad byte.
        if ((h.size & 1) && (h.kind == Kind::Data || h.kind == Kind::Skip) && !headerAt(rd, pos, l) &&
            headerAt(rd, resumeFrom, l))
            pos = resumeFrom;
    }
}

// Fixed-size records of an index, in order, read a block at a time through a reader of
// their own (the chunks they point at are read through the scan's).
class IndexReader {
public:
    IndexReader(int fd, uint64_t size, uint64_t at, size_t count, size_t stride)
        : rd_(fd, size), at_(at), count_(count), stride_(stride) {}
    size_t count() const { return count_; }
    const uint8_t* get(size_t i) {
        if (i >= count_) return nullptr;
        if (i < first_ || i >= first_ + held_) {
            held_ = std::min<size_t>(kBlockBytes / stride_, count_ - i);
            first_ = i;
            if (!rd_.read(at_ + i * stride_, block_, held_ * stride_)) return (held_ = 0), nullptr;
        }
        return block_ + (i - first_) * stride_;
    }
    static constexpr size_t kMaxStride = 16;

private:
    static constexpr size_t kBlockBytes = 16 * 1024;
    FileReader rd_;
    uint64_t at_;
    size_t count_, stride_, first_ = 0, held_ = 0;
    uint8_t block_[kBlockBytes];
};

// The chunk an index entry points at, where a header of its stream stands there: its
// size the header's or the entry's, whichever ends where another header stands (an
// entry's size may be wrong, and so may a damaged header's); the header's where neither
// or both do, cut at the file's end.
bool indexedChunk(FileReader& rd, uint64_t header, int stream, uint32_t entrySize, const AviLayout& l, Found& out) {
    uint8_t h[kChunkHeader];
    if (header > rd.size() || rd.size() - header < kChunkHeader || !rd.peek(header, h, sizeof h)) return false;
    if (isStdIndexId(riff_get32(h)) || streamOf(riff_get32(h), l) != stream) return false;
    const uint64_t data = header + kChunkHeader, room = rd.size() - data;
    const uint32_t own = riff_get32(h + 4);
    uint32_t size = own;
    if (own != entrySize && entrySize <= room && (own > room || !endsOnHeader(rd, data, own, l)) &&
        endsOnHeader(rd, data, entrySize, l))
        size = entrySize;
    out = {data, (uint32_t)std::min<uint64_t>(size, room), (uint16_t)stream, kIndexed};
    return true;
}

// Where idx1's offsets count from: a "movi" type of the first form, the file's start, or
// where its first entry finds the first chunk of its stream; the one at which most of its
// first entries find headers of their ids. false if none.
bool indexBase(FileReader& rd, IndexReader& index, const AviLayout& l, const DataScan& scan, uint64_t& base) {
    constexpr size_t kProbe = 16;
    std::vector<uint64_t> bases = scan.moviTypes;
    bases.push_back(0);
    for (size_t i = 0; i < index.count() && i < kProbe; i++) {
        const uint8_t* e = index.get(i);
        const int n = e ? streamOf(riff_get32(e), l) : -1;
        if (n < 0) continue;
        for (const Found& c : scan.chunks)
            if (c.stream == n) {
                if (c.data - kChunkHeader >= riff_get32(e + 8)) bases.push_back(c.data - kChunkHeader - riff_get32(e + 8));
                break;
            }
        break;
    }
    size_t best = 0;
    for (uint64_t b : bases) {
        size_t checked = 0, matched = 0;
        for (size_t i = 0; checked < kProbe && i < index.count(); i++) {
            const uint8_t* e = index.get(i);
            if (!e || streamOf(riff_get32(e), l) < 0) continue;
            checked++;
            uint8_t h[4];
            matched += rd.peek(b + riff_get32(e + 8), h, sizeof h) && riff_get32(h) == riff_get32(e) ? 1 : 0;
        }
        if (matched * 2 > checked && matched > best) {
            best = matched;
            base = b;
        }
    }
    return best > 0;
}

// idx1 offsets as file positions: 32 bits, which a writer of a file past 4 GB lets wrap
// (VLC's); a step back by more than half their range is a wrap.
class IndexOffsets {
public:
    explicit IndexOffsets(uint64_t base) : base_(base) {}
    uint64_t at(uint32_t offset) {
        if (seen_ && offset < last_ && last_ - offset > 0x80000000u) high_ += uint64_t(1) << 32;
        seen_ = true;
        last_ = offset;
        return base_ + high_ + offset;
    }

private:
    uint64_t base_, high_ = 0;
    uint32_t last_ = 0;
    bool seen_ = false;
};

// The first file's chunks as its idx1 gives them, whatever the entries' order.
void readIdx1(int fd, FileReader& rd, const AviLayout& l, const DataScan& scan, std::vector<Found>& found) {
    if (!scan.haveIdx1) return;
    IndexReader index(fd, rd.size(), scan.idx1, scan.idx1Bytes / 16, 16);
    uint64_t base = 0;
    if (!indexBase(rd, index, l, scan, base)) return;
    IndexOffsets offsets(base);
    Found c;
    for (size_t i = 0; i < index.count() && found.size() < kAviMaxChunks; i++) {
        const uint8_t* e = index.get(i);
        if (!e) return;
        const FOURCC id = riff_get32(e);
        const int n = isStdIndexId(id) ? -1 : streamOf(id, l);
        if (n < 0) continue;
        const uint64_t header = offsets.at(riff_get32(e + 8));
        if (indexedChunk(rd, header, n, riff_get32(e + 12), l, c)) found.push_back(c);
    }
}

// Whether idx1 would mislead a reader that follows it: entries out of file order, or
// sizes other than those of the chunks the scan found at their offsets.
bool misleads(int fd, FileReader& rd, const AviLayout& l, const DataScan& scan) {
    if (!scan.haveIdx1) return false;
    IndexReader index(fd, rd.size(), scan.idx1, scan.idx1Bytes / 16, 16);
    uint64_t base = 0, last = 0;
    if (!indexBase(rd, index, l, scan, base)) return false;
    IndexOffsets offsets(base);
    for (size_t i = 0; i < index.count(); i++) {
        const uint8_t* e = index.get(i);
        if (!e) return false;
        const int n = isStdIndexId(riff_get32(e)) ? -1 : streamOf(riff_get32(e), l);
        if (n < 0) continue;
        const uint64_t data = offsets.at(riff_get32(e + 8)) + kChunkHeader;
        if (data < last) return true;
        last = data;
        auto c = std::lower_bound(scan.chunks.begin(), scan.chunks.end(), data,
                                  [](const Found& f, uint64_t d) { return f.data < d; });
        if (c != scan.chunks.end() && c->data == data && c->stream == n && c->size != riff_get32(e + 12)) return true;
    }
    return false;
}

// One entry of an OpenDML standard index of `stream`: the offset from base to the
// chunk's data, its size with bit 31 the key frame flag.
void addStdEntry(FileReader& rd, const AviLayout& l, int stream, uint64_t base, const uint8_t* e,
                 std::vector<Found>& found) {
    const uint64_t data = base + riff_get32(e);
    Found c;
    if (data >= base && data >= kChunkHeader &&
        indexedChunk(rd, data - kChunkHeader, stream, riff_get32(e + 4) & 0x7FFFFFFFu, l, c))
        found.push_back(c);
}

// The entries of an "ix##" chunk: count of stride bytes at `at`.
void readStdIndex(int fd, FileReader& rd, const AviLayout& l, int stream, uint64_t at, size_t count, size_t stride,
                  uint64_t base, std::vector<Found>& found) {
    if (stride < 8 || stride > IndexReader::kMaxStride) return;
    IndexReader index(fd, rd.size(), at, count, stride);
    for (size_t i = 0; i < index.count() && found.size() < kAviMaxChunks; i++) {
        const uint8_t* e = index.get(i);
        if (!e) return;
        addStdEntry(rd, l, stream, base, e, found);
    }
}

// The chunks every stream's "indx" finds, through the "ix##" chunks of every form.
void readOpenDml(int fd, FileReader& rd, const AviLayout& l, const SuperIndexes& indexes, std::vector<Found>& found) {
    constexpr size_t kIndexHeader = 24;  // longs per entry, subtype, type, entries, chunk id, 12 more
    constexpr uint8_t kIndexOfIndexes = 0, kIndexOfChunks = 1;
    uint64_t budget = rd.size();
    for (size_t n = 0; n < indexes.size() && n < l.streams.size(); n++) {
        const std::vector<uint8_t>& b = indexes[n];
        if (b.size() < kIndexHeader) continue;
        const size_t stride = (size_t)riff_get16(b.data()) * 4, room = b.size() - kIndexHeader;
        const size_t count = stride ? std::min<size_t>(riff_get32(b.data() + 4), room / stride) : 0;
        if (b[3] == kIndexOfChunks) {  // the chunks themselves, held in the header
            const uint64_t base = get64(b.data() + 12);
            for (size_t i = 0; i < count && stride >= 8 && found.size() < kAviMaxChunks; i++)
                addStdEntry(rd, l, (int)n, base, b.data() + kIndexHeader + i * stride, found);
            continue;
        }
        if (b[3] != kIndexOfIndexes || stride != 16) continue;
        // Each "ix##" chunk read once, however often the super index names it.
        std::vector<uint64_t> offsets;
        for (size_t i = 0; i < count; i++) {
            const uint8_t* e = b.data() + kIndexHeader + i * stride;
            offsets.push_back(get64(e));
        }
        std::sort(offsets.begin(), offsets.end());
        offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
        for (uint64_t at : offsets) {
            if (budget == 0) return;
            uint8_t h[kChunkHeader + kIndexHeader];
            if (at > rd.size() || rd.size() - at < sizeof h || !rd.peek(at, h, sizeof h)) continue;
            const uint8_t* x = h + kChunkHeader;
            if (!isStdIndexId(riff_get32(h)) || x[3] != kIndexOfChunks) continue;
            const uint64_t held = std::min<uint64_t>(riff_get32(h + 4), rd.size() - at - kChunkHeader);
            const size_t xStride = (size_t)riff_get16(x) * 4;
            if (xStride == 0 || held < kIndexHeader) continue;
            // Index chunks that claim one another's entries read no more than the file
            // holds, all of them together.
            const size_t xCount = (size_t)std::min<uint64_t>(
                {riff_get32(x + 4), (held - kIndexHeader) / xStride, budget / xStride});
            budget -= xCount * xStride;
            const uint64_t base = get64(x + 12);
            readStdIndex(fd, rd, l, (int)n, at + kChunkHeader + kIndexHeader, xCount, xStride, base, found);
        }
    }
}

// The chunks of all sources in file order, each once: where two overlap the one trusted
// more is kept, and of two index entries the first is cut where the second's header stands.
std::vector<Found> merged(std::vector<Found> all) {
    std::sort(all.begin(), all.end(), [](const Found& a, const Found& b) {
        return a.data != b.data ? a.data < b.data : a.trust > b.trust;
    });
    std::vector<Found> kept;
    for (const Found& c : all) {
        if (kept.empty() || c.data - kChunkHeader >= kept.back().data + kept.back().size) {
            kept.push_back(c);
            continue;
        }
        Found& last = kept.back();
        if (c.data == last.data || c.trust < last.trust) continue;
        if (c.trust > last.trust) {
            last = c;
            continue;
        }
        last.size = (uint32_t)(c.data - kChunkHeader - last.data);
        kept.push_back(c);
    }
    return kept;
}

}  // namespace

LONG avi_read_layout(int fd, AviLayout& out) {
    out = AviLayout();
    struct stat st;
    if (fstat(fd, &st) != 0) return AVIERR_FILEREAD;
    FileReader rd(fd, (uint64_t)st.st_size);

    // The first RIFF "AVI " form holds the headers; its size is not followed, as a
    // recorder stopped early leaves it short or at nothing.
    bool isAvi = false, haveHdrl = false;
    bool ok = walk(rd, 0, rd.size(), [&](const Chunk& riff) {
        isAvi = riff.id == kRiff && riff.listType == kAvi;
        return false;
    });
    if (!isAvi) return ok ? AVIERR_BADFORMAT : AVIERR_FILEREAD;
    Chunk hdrl{};
    LONG err = 0;
    SuperIndexes indexes;
    ok = walk(rd, kListHeader, rd.size(), [&](const Chunk& c) {
        if (c.id == kList && c.listType == kHdrl) {
            haveHdrl = true;
            hdrl = c;
            err = parseHdrl(rd, c, out, indexes);
            return false;
        }
        return !(c.id == kList && c.listType == kMovi);
    });
    if (err) return err;
    if (!haveHdrl) return ok ? AVIERR_BADFORMAT : AVIERR_FILEREAD;

    DataScan scan;
    scanData(rd, hdrl.data + hdrl.present + (hdrl.present & 1), out, scan);
    if (misleads(fd, rd, out, scan)) out.misleadingIndex = scan.idx1 - kChunkHeader;
    // Where the scan lost its step, the indexes find the chunks whose headers it could not
    // reach or confirm, and their sizes where a damaged one misled it.
    std::vector<Found> chunks = std::move(scan.chunks);
    if (scan.damaged) {
        readIdx1(fd, rd, out, scan, chunks);
        readOpenDml(fd, rd, out, indexes, chunks);
        chunks = merged(std::move(chunks));
    }
    if (chunks.empty() && !scan.haveMovi) return AVIERR_BADFORMAT;
    for (size_t i = 0; i < chunks.size() && i < kAviMaxChunks; i++) {
        AviStreamLayout& s = out.streams[chunks[i].stream];
        s.chunks.push_back({chunks[i].data, chunks[i].size, s.dataBytes});
        s.dataBytes += chunks[i].size;
    }
    // An empty video chunk is a frame slot where a picture after it gives it its time;
    // those after the last picture hold nothing, and ffmpeg shows none of them.
    for (AviStreamLayout& s : out.streams)
        if (s.fccType == streamtypeVIDEO)
            while (!s.chunks.empty() && s.chunks.back().size == 0) s.chunks.pop_back();
    return 0;
}
