// AVI input: our own AVIFile-style interface for reading AVI files, backed by FFmpeg
// (libavformat, libavcodec, libswscale) for video decoding and by our own walk of the
// RIFF chunks for stream headers and the stored audio bytes.
//
// Handles: a file owns its streams; releasing the file (reference count 0) frees every
// stream handle it gave out. A frame decoder is independent of the file handle and is
// freed by AVIStreamGetFrameClose only.
//
// Every function that returns AVIRESULT gives AVIERR_OK (0) on success and a negative
// AVIERR_* code otherwise. Output pointers are cleared on failure.
#pragma once

#include "platform/wintypes.h"

typedef LONG AVIRESULT;

// Result codes.
enum : LONG {
    AVIERR_OK = 0,
    AVIERR_UNSUPPORTED = -101,    // a request this layer does not handle
    AVIERR_BADFORMAT = -102,      // not an AVI file, or a malformed one
    AVIERR_MEMORY = -103,         // allocation failed or a size is beyond our bounds
    AVIERR_INTERNAL = -104,       // the decoding library failed
    AVIERR_BADFLAGS = -105,       // open mode other than read
    AVIERR_BADPARAM = -106,       // null handle or record, negative size or position
    AVIERR_BADSIZE = -107,        // record size too small
    AVIERR_BADHANDLE = -108,
    AVIERR_FILEREAD = -109,       // read error or truncated data
    AVIERR_FILEOPEN = -110,       // the file cannot be opened
    AVIERR_NODATA = -111,         // no stream of that type and index; no data there
    AVIERR_BUFFERTOOSMALL = -112  // not even one sample fits into the caller's buffer
};

// Stream types (the four-character codes of the stream headers).
constexpr FOURCC streamtypeVIDEO = KV_FOURCC('v', 'i', 'd', 's');
constexpr FOURCC streamtypeAUDIO = KV_FOURCC('a', 'u', 'd', 's');

// Open modes; only reading is supported.
enum : UINT { OF_READ = 0 };

// lSamples value for AVIStreamRead: read the rest of the current chunk.
enum : LONG { AVISTREAMREAD_CONVENIENT = -1 };

// Capability bits in AVIFILEINFOA.dwCaps / AVISTREAMINFOA.dwCaps.
enum : DWORD { AVIFILECAPS_CANREAD = 0x1 };

struct AVIFILEINFOA {
    DWORD dwMaxBytesPerSec;       // main header
    DWORD dwFlags;                // main header flags
    DWORD dwCaps;                 // AVIFILECAPS_CANREAD
    DWORD dwStreams;              // number of stream headers
    DWORD dwSuggestedBufferSize;  // main header
    DWORD dwWidth;                // frame size of the first video stream, exactly the size
    DWORD dwHeight;               //   of the bitmaps AVIStreamGetFrame delivers
    DWORD dwScale;                // first video stream: frames per second = dwRate / dwScale
    DWORD dwRate;
    DWORD dwLength;               // frames of the first video stream (chunks present)
    DWORD dwEditCount;            // 0
    char szFileType[64];          // "AVI File"
};

struct AVIRECT {
    LONG left, top, right, bottom;
};

struct AVISTREAMINFOA {
    FOURCC fccType;               // streamtypeVIDEO, streamtypeAUDIO or another type
    FOURCC fccHandler;            // codec code of the stream header
    DWORD dwFlags;
    DWORD dwCaps;
    WORD wPriority;
    WORD wLanguage;
    DWORD dwScale;                // samples per second = dwRate / dwScale
    DWORD dwRate;
    DWORD dwStart;
    DWORD dwLength;               // same as AVIStreamLength
    DWORD dwInitialFrames;
    DWORD dwSuggestedBufferSize;
    DWORD dwQuality;
    DWORD dwSampleSize;           // bytes per sample; 0 = one chunk per sample
    AVIRECT rcFrame;
    DWORD dwEditCount;
    DWORD dwFormatChangeCount;
    char szName[64];              // "strn" name, if any
};

struct AVIFileRec;
struct AVIStreamRec;
struct AVIFrameDecoder;
typedef AVIFileRec* PAVIFILE;
typedef AVIStreamRec* PAVISTREAM;
typedef AVIFrameDecoder* PGETFRAME;

// Library use count; AVIFileExit balances one AVIFileInit. Neither allocates anything.
void AVIFileInit();
void AVIFileExit();

// Opens path for reading (uMode OF_READ; lpHandler must be null). On success *ppfile is
// a handle with reference count 1.
AVIRESULT AVIFileOpenA(PAVIFILE* ppfile, const char* path, UINT uMode, const void* lpHandler);
// Copies min(lSize, sizeof(AVIFILEINFOA)) bytes of the file information.
AVIRESULT AVIFileInfoA(PAVIFILE pfile, AVIFILEINFOA* pfi, LONG lSize);
// The lParam-th stream (0 = first) of type fccType (0 = any type). The stream handle
// belongs to the file; releasing it is optional.
AVIRESULT AVIFileGetStream(PAVIFILE pfile, PAVISTREAM* ppavi, DWORD fccType, LONG lParam);
// Drops one reference; at 0 the file and all its streams are freed. Returns the count left.
DWORD AVIFileAddRef(PAVIFILE pfile);
DWORD AVIFileRelease(PAVIFILE pfile);
// Streams live as long as their file; these only keep the usual counting.
DWORD AVIStreamAddRef(PAVISTREAM pavi);
DWORD AVIStreamRelease(PAVISTREAM pavi);

AVIRESULT AVIStreamInfoA(PAVISTREAM pavi, AVISTREAMINFOA* psi, LONG lSize);
// Format block of the stream ("strf" as stored: BITMAPINFOHEADER for video,
// WAVEFORMATEX plus its cbSize extra bytes for audio; an audio block shorter than 18
// bytes is given zero-padded to 18). With lpFormat null only *lpcbFormat is set to the
// block's size; otherwise min(*lpcbFormat, size) bytes are copied and *lpcbFormat set
// to that count.
AVIRESULT AVIStreamReadFormat(PAVISTREAM pavi, LONG lPos, void* lpFormat, LONG* lpcbFormat);
// Length in samples: video frames; audio blocks of dwSampleSize bytes (for PCM the
// block align), or chunks when dwSampleSize is 0. -1 for a null handle.
LONG AVIStreamLength(PAVISTREAM pavi);
// The stream's start in its own samples (dwStart): its first sample lies
// AVIStreamStart * dwScale / dwRate seconds into the file's time. Reads still count
// from 0, the first sample stored. -1 for a null handle.
LONG AVIStreamStart(PAVISTREAM pavi);
// Reads stored (undecoded) data of lSamples samples from sample lStart: as many whole
// samples as fit in cbBuffer and lie before the end. lpBuffer null: only reports the bytes
// and samples that would be read. Reading at or past the end reads nothing and returns
// AVIERR_OK. *plBytes and *plSamples (either may be null) are always set, 0 on failure.
AVIRESULT AVIStreamRead(PAVISTREAM pavi, LONG lStart, LONG lSamples, void* lpBuffer, LONG cbBuffer,
                        LONG* plBytes, LONG* plSamples);

// Frame decoder for a video stream. lpbiWanted null: the default format, which follows the
// source: 16 bits (RGB555) for RGB555 sources, 32 bits for four-byte-per-pixel sources,
// 8 bits (with a 256-entry colour table after the header) for palette sources, 24 bits
// otherwise. lpbiWanted non-null asks for biBitCount 16, 24 or 32, biCompression BI_RGB.
// Null when the stream is not video or no decoder exists for it.
PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM pavi, const BITMAPINFOHEADER* lpbiWanted);
// Frame lPos as a packed bitmap: BITMAPINFOHEADER, then (8 bits only) the colour table,
// then the pixels bottom-up with rows padded to 4 bytes, biCompression BI_RGB, exactly
// dwWidth x dwHeight. Null when the frame cannot be decoded. The bitmap stays valid
// until the next AVIStreamGetFrame or AVIStreamGetFrameClose on the same decoder.
void* AVIStreamGetFrame(PGETFRAME pg, LONG lPos);
AVIRESULT AVIStreamGetFrameClose(PGETFRAME pg);
