// AVI input layer: files, streams, formats and stored-data reads. Frame decoding lives in
// avifile_decode.cpp.
#include "platform/avifile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "platform/avifile_decode.h"
#include "platform/avifile_riff.h"

// Stream handle: `number` indexes both `file->layout.streams` and `file->handles`. The file owns
// it through `handles`, so `refs` is only counted and never frees it, and the handle is gone once
// its file is deleted.
struct AVIStreamRec {
    AVIFileRec* file;
    size_t number;  // index of its stream header
    DWORD refs;
};

// Size of a stream's bitmaps, once learnt; 0 x 0 when there are none we deliver.
struct AviBitmapSize {
    // Set once the size is settled, also when it came out 0 x 0, so a refused stream is not probed
    // again.
    bool known = false;
    int width = 0, height = 0;
};

struct AVIFileRec {
    // Starts at 1 for the handle AVIFileOpenA hands out; AVIFileRelease deletes the file when it
    // reaches 0.
    DWORD refs = 1;
    int fd = -1;
    std::string path;
    AviLayout layout;
    std::vector<std::unique_ptr<AVIStreamRec>> handles;  // one per stream header, on demand
    // Guards `sizes`; bitmapSize holds it through the whole probe, so concurrent callers wait and
    // the pictures are probed once per stream.
    std::mutex sizesLock;
    std::vector<AviBitmapSize> sizes;  // one per stream header, learnt on demand
    ~AVIFileRec() {
        if (fd >= 0) close(fd);
    }
};

namespace {

std::atomic<int> g_initCount{0};

constexpr DWORD kBitmapHeaderBytes = sizeof(BITMAPINFOHEADER);
constexpr DWORD kWaveHeaderBytes = sizeof(WAVEFORMATEX);

const AviStreamLayout& layoutOf(PAVISTREAM s) { return s->file->layout.streams[s->number]; }

// A "vids" stream of pictures. ffmpeg writes XSUB subtitles as "vids" streams of
// compression "DXSB" (or "DXSA") and no rate; libavformat, which decodes the pictures,
// takes that compression for subtitles and counts such a stream as no video stream.
bool isVideo(const AviStreamLayout& s) {
    if (s.fccType != streamtypeVIDEO) return false;
    FOURCC code = s.fccHandler;
    // Offset 16 of a BITMAPINFOHEADER is biCompression: when a full header is stored, its code
    // wins over the stream header's fccHandler.
    if (s.format.size() >= kBitmapHeaderBytes) memcpy(&code, s.format.data() + 16, sizeof code);
    return code != KV_FOURCC('D', 'X', 'S', 'B') && code != KV_FOURCC('D', 'X', 'S', 'A');
}

// Whether stream s is one AVIFileGetStream gives for fccType.
bool ofType(const AviStreamLayout& s, DWORD fccType) {
    // fccType 0 matches every stream, subtitle "vids" streams included; streamtypeVIDEO matches
    // only streams isVideo accepts, and other types compare fccType alone.
    return fccType == 0 || (fccType == streamtypeVIDEO ? isVideo(s) : s.fccType == fccType);
}

// Bytes per sample; 0 when every chunk is one sample (video, variable-rate audio).
uint64_t sampleBytes(const AviStreamLayout& s) { return isVideo(s) ? 0 : s.dwSampleSize; }

// Counts beyond the LONG range saturate: 3000000000 gives 2147483647.
LONG clampLong(uint64_t v) { return (LONG)std::min<uint64_t>(v, INT32_MAX); }

LONG streamLength(const AviStreamLayout& s) {
    uint64_t unit = sampleBytes(s);
    // Fixed-size samples count whole units of the stored bytes (176402 bytes of 4-byte blocks give
    // 44100, the 2 extra bytes are not counted); otherwise each chunk is one sample.
    return clampLong(unit ? s.dataBytes / unit : s.chunks.size());
}

// Frame size from the stored bitmap header (negative height: top-down source); false
// when there is none or it is one we refuse. 0 in either side leaves the size to the
// pictures.
bool headerSize(const AviStreamLayout& s, int& w, int& h) {
    w = h = 0;
    if (s.format.size() < kBitmapHeaderBytes) return false;
    BITMAPINFOHEADER bi;
    memcpy(&bi, s.format.data(), sizeof bi);
    // A negative width, or a height whose absolute value would overflow, is refused.
    if (bi.biWidth < 0 || bi.biHeight == INT32_MIN) return false;
    w = bi.biWidth;
    h = std::abs(bi.biHeight);
    // One zero side zeroes both (640 x 0 becomes 0 x 0), which is accepted so that the pictures
    // decide.
    if (w == 0 || h == 0) w = h = 0;
    return (w == 0 && h == 0) || avi_size_in_bounds(w, h);
}

size_t firstVideo(const AviLayout& l) {
    for (size_t i = 0; i < l.streams.size(); i++)
        if (isVideo(l.streams[i])) return i;
    return SIZE_MAX;
}

// What the decoder needs of video stream `number`, but its size; false when memory is short.
bool videoSource(const AVIFileRec& f, size_t number, AviVideoSource& src) {
    const AviStreamLayout& s = f.layout.streams[number];
    src.ordinal = 0;
    // The ordinal counts only streams isVideo accepts, matching the order in which
    // FrameSource::open counts libavformat's video streams.
    for (size_t i = 0; i < number; i++) src.ordinal += isVideo(f.layout.streams[i]) ? 1 : 0;
    src.scale = s.dwScale;
    src.rate = s.dwRate;
    src.frames = streamLength(s);
    src.hiddenIndex = f.layout.misleadingIndex;
    try {
        src.path = f.path;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Size of the bitmaps of video stream `number`: its pictures' own where they decode at
// another size than the header states (writers round the header's up to whole
// macroblocks, or leave it out), so that they are never stretched; the header's when
// no picture decodes. Frames that change size later are scaled to it. 0 x 0 when the
// header's size is refused or the pictures' is beyond our bounds.
AviBitmapSize bitmapSize(AVIFileRec& f, size_t number) {
    std::lock_guard<std::mutex> g(f.sizesLock);
    try {
        // Sized on every call so that `number` can index it; on allocation failure 0 x 0 is
        // returned without marking the size known.
        f.sizes.resize(f.layout.streams.size());
    } catch (const std::bad_alloc&) {
        return {};
    }
    AviBitmapSize& size = f.sizes[number];
    if (size.known) return size;
    AviVideoSource src;
    if (!videoSource(f, number, src)) return {};
    // A refused header leaves 0 x 0. Otherwise the pictures' size wins, and the header's size is
    // used when no picture gives one; a 0 x 0 header with no picture fails the bounds check and
    // stays 0 x 0.
    if (headerSize(f.layout.streams[number], src.width, src.height)) {
        int w, h;
        if (!avi_picture_size(src, w, h)) {
            w = src.width;
            h = src.height;
        }
        // Pictures beyond the bounds give 0 x 0 even where the header's size was fine;
        // AVIStreamGetFrameOpen then gets no decoder.
        if (avi_size_in_bounds(w, h)) {
            size.width = w;
            size.height = h;
        }
    }
    size.known = true;
    return size;
}

// Audio format as handed out: at least a full WAVEFORMATEX, and cbSize never claiming
// more extra bytes than the block holds.
std::vector<uint8_t> audioFormat(const AviStreamLayout& s) {
    std::vector<uint8_t> f = s.format;
    if (f.size() < kWaveHeaderBytes) f.resize(kWaveHeaderBytes, 0);
    WAVEFORMATEX wf;
    memcpy(&wf, f.data(), sizeof wf);
    // Example with an 18-byte header: a 20-byte block claiming cbSize 22 is handed out as 20 bytes
    // with cbSize 2; a 16-byte block becomes 18 bytes with cbSize 0.
    size_t extra = std::min<size_t>(wf.cbSize, f.size() - kWaveHeaderBytes);
    wf.cbSize = (WORD)extra;
    memcpy(f.data(), &wf, sizeof wf);
    f.resize(kWaveHeaderBytes + extra);
    return f;
}

// Copies n stored bytes of the stream starting at byte pos of its data.
bool copyData(const AVIFileRec& file, const AviStreamLayout& s, uint64_t pos, uint64_t n, uint8_t* dst) {
    const auto& ch = s.chunks;
    // `before` counts the stream's bytes stored ahead of each chunk. The first chunk with before >
    // pos follows the chunk that holds pos. With chunks (before 0, size 100) and (before 100, size
    // 50), pos 120 gives end(), and stepping back lands on the second chunk at skip 20.
    auto it = std::upper_bound(ch.begin(), ch.end(), pos,
                               [](uint64_t p, const AviChunkRef& c) { return p < c.before; });
    // pos lies before the first chunk, so only an empty copy succeeds.
    if (it == ch.begin()) return n == 0;
    for (--it; n > 0 && it != ch.end(); ++it) {
        uint64_t skip = pos - it->before;
        // A position inside a gap past a chunk's end moves on to the next chunk.
        if (skip >= it->size) continue;
        uint64_t take = std::min<uint64_t>(n, it->size - skip);
        uint64_t off = it->offset + skip;
        for (uint64_t done = 0; done < take;) {
            ssize_t r = pread(file.fd, dst + done, take - done, (off_t)(off + done));
            if (r < 0 && errno == EINTR) continue;
            // EINTR is retried; an error or end of file (a truncated chunk) fails the whole copy.
            if (r <= 0) return false;
            done += (uint64_t)r;
        }
        dst += take;
        pos += take;
        n -= take;
    }
    // Running out of chunks before n bytes were copied is a failure.
    return n == 0;
}

AVIRESULT readFixed(const AVIFileRec& file, const AviStreamLayout& s, uint64_t unit, LONG start,
                    LONG samples, void* buf, LONG cb, LONG* bytes, LONG* got) {
    int64_t avail = streamLength(s) - (int64_t)start;
    int64_t want = samples;
    // The convenient read runs from start to the end of the chunk holding it, and never less than
    // one sample. With 4-byte units and a chunk of 4000 bytes at 0, start 250 (pos 1000) gives 750
    // samples.
    if (samples == AVISTREAMREAD_CONVENIENT) {
        uint64_t pos = (uint64_t)start * unit;
        auto it = std::upper_bound(s.chunks.begin(), s.chunks.end(), pos,
                                   [](uint64_t p, const AviChunkRef& c) { return p < c.before; });
        uint64_t end = it == s.chunks.begin() ? pos : (it - 1)->before + (it - 1)->size;
        want = std::max<int64_t>(1, (int64_t)((end > pos ? end - pos : 0) / unit));
    }
    want = std::min(want, avail);
    if (buf) {
        // Whole samples that fit in cb: cb 10 with 4-byte samples gives 2 samples, 8 bytes.
        int64_t fit = (int64_t)((uint64_t)cb / unit);
        if (want > 0 && fit == 0) return AVIERR_BUFFERTOOSMALL;
        want = std::min(want, fit);
        if (!copyData(file, s, (uint64_t)start * unit, (uint64_t)want * unit, static_cast<uint8_t*>(buf)))
            return AVIERR_FILEREAD;
    }
    *bytes = (LONG)((uint64_t)want * unit);
    *got = (LONG)want;
    return AVIERR_OK;
}

AVIRESULT readChunks(const AVIFileRec& file, const AviStreamLayout& s, LONG start, LONG samples, void* buf,
                     LONG cb, LONG* bytes, LONG* got) {
    // Each sample is one chunk, so the convenient read is a single chunk.
    int64_t want = samples == AVISTREAMREAD_CONVENIENT ? 1 : samples;
    uint64_t total = 0;
    int64_t n = 0;
    for (size_t i = (size_t)start; n < want && i < s.chunks.size(); i++, n++) {
        const AviChunkRef& c = s.chunks[i];
        // Stops at the first chunk that does not fit the buffer whole. Without a buffer the total
        // is capped so that it fits the LONG in *bytes.
        if (buf && total + c.size > (uint64_t)cb) break;
        if (!buf && total + c.size > (uint64_t)INT32_MAX) break;
        total += c.size;
    }
    if (buf) {
        if (want > 0 && n == 0) return AVIERR_BUFFERTOOSMALL;
        // The chunks from start on are consecutive in `before` order, so one copy from the first
        // one's `before` covers them all. start is below chunks.size() because AVIStreamRead
        // checked it against streamLength.
        if (!copyData(file, s, s.chunks[(size_t)start].before, total, static_cast<uint8_t*>(buf)))
            return AVIERR_FILEREAD;
    }
    *bytes = (LONG)total;
    *got = (LONG)n;
    return AVIERR_OK;
}

}  // namespace

void AVIFileInit() { g_initCount++; }

void AVIFileExit() {
    int n = g_initCount.load();
    // Decrements only while the count is positive; extra AVIFileExit calls leave it at 0 instead
    // of going negative.
    while (n > 0 && !g_initCount.compare_exchange_weak(n, n - 1)) {
    }
}

AVIRESULT AVIFileOpenA(PAVIFILE* ppfile, const char* path, UINT uMode, const void* lpHandler) {
    if (!ppfile) return AVIERR_BADPARAM;
    *ppfile = nullptr;
    if (!path) return AVIERR_BADPARAM;
    if (uMode != OF_READ) return AVIERR_BADFLAGS;
    if (lpHandler) return AVIERR_UNSUPPORTED;
    // Owned by the unique_ptr until success, so each early return frees the record and closes the
    // descriptor.
    std::unique_ptr<AVIFileRec> f(new (std::nothrow) AVIFileRec);
    if (!f) return AVIERR_MEMORY;
    f->path = path;
    f->fd = open(path, O_RDONLY | O_CLOEXEC);
    if (f->fd < 0) return AVIERR_FILEOPEN;
    LONG err;
    try {
        err = avi_read_layout(f->fd, f->layout);
        // One empty handle slot per stream, which AVIFileGetStream fills on demand.
        f->handles.resize(f->layout.streams.size());
    } catch (const std::bad_alloc&) {
        err = AVIERR_MEMORY;
    }
    if (err) return err;
    *ppfile = f.release();
    return AVIERR_OK;
}

AVIRESULT AVIFileInfoA(PAVIFILE pfile, AVIFILEINFOA* pfi, LONG lSize) {
    if (!pfile || !pfi || lSize < 0) return AVIERR_BADPARAM;
    const AviLayout& l = pfile->layout;
    AVIFILEINFOA fi;
    memset(&fi, 0, sizeof fi);
    fi.dwMaxBytesPerSec = l.dwMaxBytesPerSec;
    fi.dwFlags = l.dwFlags;
    fi.dwCaps = AVIFILECAPS_CANREAD;
    fi.dwStreams = (DWORD)l.streams.size();
    fi.dwSuggestedBufferSize = l.dwSuggestedBufferSize;
    // Without a video stream the main header supplies the values: dwScale is the microseconds per
    // frame over a rate of 1000000, so 40000 gives 25 frames per second.
    const size_t video = firstVideo(l);
    if (video != SIZE_MAX) {
        const AviStreamLayout* v = &l.streams[video];
        // The first call may open the file with FFmpeg and read up to kSizePackets packets to
        // learn the pictures' size.
        const AviBitmapSize size = bitmapSize(*pfile, video);
        fi.dwWidth = (DWORD)size.width;
        fi.dwHeight = (DWORD)size.height;
        fi.dwScale = v->dwScale;
        fi.dwRate = v->dwRate;
        fi.dwLength = (DWORD)streamLength(*v);
    } else {
        fi.dwWidth = l.dwWidth;
        fi.dwHeight = l.dwHeight;
        fi.dwScale = l.dwMicroSecPerFrame;
        fi.dwRate = 1000000;
        fi.dwLength = l.dwTotalFrames;
    }
    snprintf(fi.szFileType, sizeof fi.szFileType, "%s", "AVI File");
    // A short lSize fills only the leading fields; 0 copies nothing.
    memcpy(pfi, &fi, std::min<size_t>((size_t)lSize, sizeof fi));
    return AVIERR_OK;
}

AVIRESULT AVIFileGetStream(PAVIFILE pfile, PAVISTREAM* ppavi, DWORD fccType, LONG lParam) {
    if (!ppavi) return AVIERR_BADPARAM;
    *ppavi = nullptr;
    if (!pfile || lParam < 0) return AVIERR_BADPARAM;
    LONG seen = 0;
    for (size_t i = 0; i < pfile->layout.streams.size(); i++) {
        if (!ofType(pfile->layout.streams[i], fccType)) continue;
        // lParam counts only streams of the asked type: 1 gives the second match.
        if (seen++ != lParam) continue;
        auto& h = pfile->handles[i];
        if (!h) {
            // Made once per stream and shared by later calls; refs starts at 0 and is incremented
            // just below.
            h.reset(new (std::nothrow) AVIStreamRec{pfile, i, 0});
            if (!h) return AVIERR_MEMORY;
        }
        h->refs++;
        *ppavi = h.get();
        return AVIERR_OK;
    }
    return AVIERR_NODATA;
}

DWORD AVIFileAddRef(PAVIFILE pfile) { return pfile ? ++pfile->refs : 0; }

DWORD AVIFileRelease(PAVIFILE pfile) {
    if (!pfile) return 0;
    if (--pfile->refs > 0) return pfile->refs;
    delete pfile;
    return 0;
}

DWORD AVIStreamAddRef(PAVISTREAM pavi) { return pavi ? ++pavi->refs : 0; }

DWORD AVIStreamRelease(PAVISTREAM pavi) {
    // Never frees: streams die with their file. The count stops at 0.
    if (!pavi || pavi->refs == 0) return 0;
    return --pavi->refs;
}

AVIRESULT AVIStreamInfoA(PAVISTREAM pavi, AVISTREAMINFOA* psi, LONG lSize) {
    if (!pavi || !psi || lSize < 0) return AVIERR_BADPARAM;
    const AviStreamLayout& s = layoutOf(pavi);
    AVISTREAMINFOA si;
    memset(&si, 0, sizeof si);
    si.fccType = s.fccType;
    si.fccHandler = s.fccHandler;
    si.dwFlags = s.dwFlags;
    si.dwCaps = AVIFILECAPS_CANREAD;
    si.wPriority = s.wPriority;
    si.wLanguage = s.wLanguage;
    si.dwScale = s.dwScale;
    si.dwRate = s.dwRate;
    si.dwStart = s.dwStart;
    si.dwLength = (DWORD)streamLength(s);
    si.dwInitialFrames = s.dwInitialFrames;
    si.dwSuggestedBufferSize = s.dwSuggestedBufferSize;
    si.dwQuality = s.dwQuality;
    si.dwSampleSize = s.dwSampleSize;
    si.rcFrame = {s.rcFrame[0], s.rcFrame[1], s.rcFrame[2], s.rcFrame[3]};
    // Longer names are cut to fit szName with its terminator.
    snprintf(si.szName, sizeof si.szName, "%s", s.name.c_str());
    memcpy(psi, &si, std::min<size_t>((size_t)lSize, sizeof si));
    return AVIERR_OK;
}

AVIRESULT AVIStreamReadFormat(PAVISTREAM pavi, LONG lPos, void* lpFormat, LONG* lpcbFormat) {
    if (!pavi || !lpcbFormat) return AVIERR_BADPARAM;
    const AviStreamLayout& s = layoutOf(pavi);
    std::vector<uint8_t> f;
    try {
        // Only audio blocks are normalized; every other format is copied as stored.
        f = s.fccType == streamtypeAUDIO ? audioFormat(s) : s.format;
    } catch (const std::bad_alloc&) {
        return AVIERR_MEMORY;
    }
    // With no buffer only the block's size is reported.
    if (!lpFormat) {
        *lpcbFormat = (LONG)f.size();
        return AVIERR_OK;
    }
    if (*lpcbFormat < 0) return AVIERR_BADPARAM;
    size_t n = std::min<size_t>((size_t)*lpcbFormat, f.size());
    if (n) memcpy(lpFormat, f.data(), n);
    *lpcbFormat = (LONG)n;
    return AVIERR_OK;
}

LONG AVIStreamLength(PAVISTREAM pavi) { return pavi ? streamLength(layoutOf(pavi)) : -1; }

LONG AVIStreamStart(PAVISTREAM pavi) { return pavi ? clampLong(layoutOf(pavi).dwStart) : -1; }

AVIRESULT AVIStreamRead(PAVISTREAM pavi, LONG lStart, LONG lSamples, void* lpBuffer, LONG cbBuffer,
                        LONG* plBytes, LONG* plSamples) {
    LONG bytes = 0, got = 0;
    AVIRESULT r = AVIERR_BADPARAM;
    // Any invalid argument returns AVIERR_BADPARAM with both counts set to 0.
    if (pavi && lStart >= 0 && lSamples >= AVISTREAMREAD_CONVENIENT && (!lpBuffer || cbBuffer >= 0)) {
        const AviStreamLayout& s = layoutOf(pavi);
        uint64_t unit = sampleBytes(s);
        // A start at or past the end reads nothing and succeeds.
        if (lStart >= streamLength(s))
            r = AVIERR_OK;
        else if (unit)
            r = readFixed(*pavi->file, s, unit, lStart, lSamples, lpBuffer, cbBuffer, &bytes, &got);
        else
            r = readChunks(*pavi->file, s, lStart, lSamples, lpBuffer, cbBuffer, &bytes, &got);
        if (r != AVIERR_OK) bytes = got = 0;
    }
    if (plBytes) *plBytes = bytes;
    if (plSamples) *plSamples = got;
    return r;
}

PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM pavi, const BITMAPINFOHEADER* lpbiWanted) {
    // Non-video streams, subtitle "vids" ones included, get no decoder.
    if (!pavi || !isVideo(layoutOf(pavi))) return nullptr;
    AviVideoSource src;
    if (!videoSource(*pavi->file, pavi->number, src)) return nullptr;
    // A 0 x 0 size fails avi_open_decoder's bounds check, which then returns null.
    const AviBitmapSize size = bitmapSize(*pavi->file, pavi->number);
    src.width = size.width;
    src.height = size.height;
    return avi_open_decoder(src, lpbiWanted);
}
