// Multimedia RIFF file I/O: buffered reading of a RIFF file and walking its chunks.
// Also home of the result type and the general result codes that the codec manager
// layer (platform/acm.h) shares.
//
// Chunk sizes read from the file are untrusted: a chunk that claims more bytes than its
// parent (or the file, for a top-level chunk) holds is cut to what is there, and its
// cksize says so. A top-level "RIFF" form reaches the file's end whatever its declared
// size, as writers to a pipe cannot know it and some get it wrong.
#pragma once

#include <cstdio>

#include "platform/wintypes.h"

typedef UINT MMRESULT;

// General results (0 is success).
enum {
    MMSYSERR_NOERROR = 0,
    MMSYSERR_ERROR = 1,
    MMSYSERR_NOTENABLED = 3,
    MMSYSERR_INVALHANDLE = 5,
    MMSYSERR_NOMEM = 7,
    MMSYSERR_NOTSUPPORTED = 8,
    MMSYSERR_INVALFLAG = 10,
    MMSYSERR_INVALPARAM = 11
};

// File I/O results.
enum {
    MMIOERR_BASE = 256,
    MMIOERR_FILENOTFOUND = MMIOERR_BASE + 1,
    MMIOERR_OUTOFMEMORY = MMIOERR_BASE + 2,
    MMIOERR_CANNOTOPEN = MMIOERR_BASE + 3,
    MMIOERR_CANNOTCLOSE = MMIOERR_BASE + 4,
    MMIOERR_CANNOTREAD = MMIOERR_BASE + 5,
    MMIOERR_CANNOTWRITE = MMIOERR_BASE + 6,
    MMIOERR_CANNOTSEEK = MMIOERR_BASE + 7,
    MMIOERR_CANNOTEXPAND = MMIOERR_BASE + 8,
    MMIOERR_CHUNKNOTFOUND = MMIOERR_BASE + 9,
    MMIOERR_INVALIDFILE = MMIOERR_BASE + 12
};

// mmioOpenA flags. Only reading is supported; MMIO_ALLOCBUF asks for buffered I/O.
enum : DWORD {
    MMIO_READ = 0x00000000,
    MMIO_WRITE = 0x00000001,
    MMIO_READWRITE = 0x00000002,
    MMIO_CREATE = 0x00001000,
    MMIO_ALLOCBUF = 0x00010000
};

// mmioDescend flags.
enum : UINT {
    MMIO_FINDCHUNK = 0x0010, // chunk with the given ckid
    MMIO_FINDRIFF = 0x0020,  // "RIFF" chunk with the given fccType
    MMIO_FINDLIST = 0x0040   // "LIST" chunk with the given fccType
};

// MMCKINFO.dwFlags: the chunk was written to (never set by this read-only layer).
enum : DWORD { MMIO_DIRTY = 0x10000000 };

#define mmioFOURCC(a, b, c, d) KV_FOURCC(a, b, c, d)
enum : FOURCC {
    FOURCC_RIFF = KV_FOURCC('R', 'I', 'F', 'F'),
    FOURCC_LIST = KV_FOURCC('L', 'I', 'S', 'T')
};

// One chunk: ckid and cksize from its 8-byte header, fccType for "RIFF" and "LIST"
// chunks, dwDataOffset = file offset of the chunk's data (for "RIFF"/"LIST" that is
// the offset of the form type).
struct MMCKINFO {
    FOURCC ckid;
    DWORD cksize;
    FOURCC fccType;
    DWORD dwDataOffset;
    DWORD dwFlags;
};

// Optional open parameters and result; only wErrorRet is used (set on a failed open).
struct MMIOINFO {
    DWORD dwFlags;
    UINT wErrorRet;
};

typedef struct kv_mmio_file *HMMIO;

// Opens path for reading. flags: MMIO_READ, optionally | MMIO_ALLOCBUF. Returns NULL
// on failure (writing modes are refused), with info->wErrorRet set when info is given.
HMMIO mmioOpenA(const char *path, MMIOINFO *info, DWORD flags);

// Closes the file; flags must be 0. Returns 0 or MMIOERR_CANNOTCLOSE.
MMRESULT mmioClose(HMMIO h, UINT flags);

// Reads up to cch bytes at the current position. Returns the count read (0 at the
// end of the file) or -1 on failure.
LONG mmioRead(HMMIO h, char *buffer, LONG cch);

// Moves the position (origin SEEK_SET, SEEK_CUR or SEEK_END). Returns the new
// position or -1 (negative or out-of-range result, bad origin).
LONG mmioSeek(HMMIO h, LONG offset, int origin);

// Descends into a chunk. Without a find flag: reads the chunk header at the current
// position. MMIO_FINDCHUNK / MMIO_FINDRIFF / MMIO_FINDLIST: searches from the
// current position for a chunk with lpck->ckid, or a "RIFF"/"LIST" chunk with
// lpck->fccType, skipping other chunks (and their pad bytes). With a parent, the
// search stays inside the parent's data. On success fills lpck and leaves the
// position at the chunk's data (after the form type of "RIFF"/"LIST").
// Returns 0, MMIOERR_CHUNKNOTFOUND or MMIOERR_CANNOTSEEK.
MMRESULT mmioDescend(HMMIO h, MMCKINFO *lpck, const MMCKINFO *lpckParent, UINT flags);

// Leaves a chunk entered with mmioDescend: moves past its data and its pad byte.
// flags must be 0. Returns 0 or MMIOERR_CANNOTSEEK.
MMRESULT mmioAscend(HMMIO h, MMCKINFO *lpck, UINT flags);
