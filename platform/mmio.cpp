#include "platform/mmio.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "formats/riff_reader.h"

struct kv_mmio_file {
    FILE *fp;
    int64_t size; // file length at open; chunk sizes are cut to it
};

enum : int64_t { FORM_TYPE_SIZE = 4 };

namespace {

int64_t tell(HMMIO h) { return static_cast<int64_t>(ftello(h->fp)); }

bool seekTo(HMMIO h, int64_t pos)
{
    return pos >= 0 && fseeko(h->fp, static_cast<off_t>(pos), SEEK_SET) == 0;
}

bool readFile(void *context, uint64_t offset, void *into, size_t bytes)
{
    FILE *fp = static_cast<FILE *>(context);
    return fseeko(fp, static_cast<off_t>(offset), SEEK_SET) == 0 && fread(into, 1, bytes, fp) == bytes;
}

RiffSource source(HMMIO h)
{
    RiffSource s;
    s.size = static_cast<uint64_t>(h->size);
    s.read = readFile;
    s.context = h->fp;
    return s;
}

int64_t padded(DWORD size) { return static_cast<int64_t>(size) + (size & 1); }

// Reads the chunk header at pos, bounded by end (the parent's data end or the file's
// end). A size past the end is cut to what is there. Returns 0, or
// MMIOERR_CHUNKNOTFOUND when no header fits or the offset is past what a DWORD holds.
MMRESULT readChunkAt(HMMIO h, int64_t pos, int64_t end, MMCKINFO *ck)
{
    RiffChunk c;
    if (pos < 0 || end < 0 || !riff_readChunk(source(h), static_cast<uint64_t>(pos), static_cast<uint64_t>(end), c) ||
        c.data > UINT32_MAX)
        return MMIOERR_CHUNKNOTFOUND;
    ck->ckid = riff_get32(c.tag);
    ck->cksize = c.size;
    ck->fccType = 0;
    ck->dwFlags = 0;
    ck->dwDataOffset = static_cast<DWORD>(c.data);
    if ((ck->ckid == FOURCC_RIFF || ck->ckid == FOURCC_LIST) && c.hasType)
        ck->fccType = riff_get32(c.type);
    return MMSYSERR_NOERROR;
}

// Where the data of a found chunk begins for the caller: after the form or list type.
int64_t dataStart(const MMCKINFO &ck)
{
    int64_t data = ck.dwDataOffset;
    if ((ck.ckid == FOURCC_RIFF || ck.ckid == FOURCC_LIST) && ck.cksize >= FORM_TYPE_SIZE)
        data += FORM_TYPE_SIZE;
    return data;
}

bool matches(const MMCKINFO &found, const MMCKINFO &wanted, UINT flags)
{
    if (flags & MMIO_FINDCHUNK)
        return found.ckid == wanted.ckid;
    if (flags & MMIO_FINDRIFF)
        return found.ckid == FOURCC_RIFF && found.fccType == wanted.fccType;
    if (flags & MMIO_FINDLIST)
        return found.ckid == FOURCC_LIST && found.fccType == wanted.fccType;
    return true;
}

} // namespace

HMMIO mmioOpenA(const char *path, MMIOINFO *info, DWORD flags)
{
    auto fail = [info](UINT code) -> HMMIO {
        if (info)
            info->wErrorRet = code;
        return nullptr;
    };
    if (!path || (flags & (MMIO_WRITE | MMIO_READWRITE | MMIO_CREATE)))
        return fail(MMIOERR_CANNOTOPEN);
    FILE *fp = fopen(path, "rb");
    if (!fp)
        return fail(errno == ENOENT ? MMIOERR_FILENOTFOUND : MMIOERR_CANNOTOPEN);
    struct stat st;
    if (fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode)) {
        fclose(fp);
        return fail(MMIOERR_CANNOTOPEN);
    }
    HMMIO h = new (std::nothrow) kv_mmio_file{fp, static_cast<int64_t>(st.st_size)};
    if (!h) {
        fclose(fp);
        return fail(MMIOERR_OUTOFMEMORY);
    }
    // stdio buffering is on by default; the unbuffered mode reads in small requests.
    if (!(flags & MMIO_ALLOCBUF))
        setvbuf(fp, nullptr, _IONBF, 0);
    if (info)
        info->wErrorRet = MMSYSERR_NOERROR;
    return h;
}

MMRESULT mmioClose(HMMIO h, UINT flags)
{
    if (!h)
        return MMSYSERR_INVALHANDLE;
    int rc = fclose(h->fp);
    delete h;
    return rc == 0 ? MMSYSERR_NOERROR : MMIOERR_CANNOTCLOSE;
}

LONG mmioRead(HMMIO h, char *buffer, LONG cch)
{
    if (!h || cch < 0 || (!buffer && cch > 0))
        return -1;
    size_t n = fread(buffer, 1, static_cast<size_t>(cch), h->fp);
    if (n < static_cast<size_t>(cch) && ferror(h->fp)) {
        clearerr(h->fp);
        return -1;
    }
    return static_cast<LONG>(n);
}

LONG mmioSeek(HMMIO h, LONG offset, int origin)
{
    if (!h)
        return -1;
    int64_t base;
    switch (origin) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = tell(h); break;
    case SEEK_END: base = h->size; break;
    default: return -1;
    }
    int64_t pos = base + offset;
    if (base < 0 || pos < 0 || pos > LONG_MAX || !seekTo(h, pos))
        return -1;
    return static_cast<LONG>(pos);
}

MMRESULT mmioDescend(HMMIO h, MMCKINFO *lpck, const MMCKINFO *lpckParent, UINT flags)
{
    if (!h || !lpck)
        return MMSYSERR_INVALPARAM;
    int64_t pos = tell(h);
    int64_t end = h->size;
    if (lpckParent) {
        int64_t parentEnd =
            static_cast<int64_t>(lpckParent->dwDataOffset) + static_cast<int64_t>(lpckParent->cksize);
        if (parentEnd < end)
            end = parentEnd;
        // A search never starts ahead of the parent's data (before its form type).
        int64_t first = lpckParent->dwDataOffset;
        if (lpckParent->ckid == FOURCC_RIFF || lpckParent->ckid == FOURCC_LIST)
            first += FORM_TYPE_SIZE;
        if (pos < first)
            pos = first;
    }
    if (pos < 0)
        return MMIOERR_CANNOTSEEK;
    MMCKINFO found;
    for (;;) {
        MMRESULT rc = readChunkAt(h, pos, end, &found);
        if (rc != MMSYSERR_NOERROR) {
            seekTo(h, pos);
            return rc;
        }
        if (matches(found, *lpck, flags))
            break;
        // Only the search flags walk on; a plain descend takes the first chunk.
        pos = static_cast<int64_t>(found.dwDataOffset) + padded(found.cksize);
    }
    // A form's declared size is the least trusted of all: a writer to a pipe cannot know
    // it and others get it wrong by a few bytes. A top-level form reaches the file's end.
    if (!lpckParent && found.ckid == FOURCC_RIFF)
        found.cksize = static_cast<DWORD>(std::min<int64_t>(h->size - found.dwDataOffset, UINT32_MAX));
    *lpck = found;
    return seekTo(h, dataStart(found)) ? MMSYSERR_NOERROR : MMIOERR_CANNOTSEEK;
}

MMRESULT mmioAscend(HMMIO h, MMCKINFO *lpck, UINT flags)
{
    if (!h || !lpck)
        return MMSYSERR_INVALPARAM;
    int64_t end = static_cast<int64_t>(lpck->dwDataOffset) + padded(lpck->cksize);
    // The pad byte of a last odd-sized chunk may be missing; stop at the file's end.
    if (end > h->size && static_cast<int64_t>(lpck->dwDataOffset) + lpck->cksize <= h->size)
        end = h->size;
    return seekTo(h, end) ? MMSYSERR_NOERROR : MMIOERR_CANNOTSEEK;
}
