// Audio decompression through the codec manager layer (platform/acm.h).
//
// Per conversion with compressed audio: set CVT_acmFormatTag, call CVT_acmFindDriver,
// then CVT_acmDecompress once for a whole buffer (WAV) or CVT_acmDecompressChunk for
// each piece of one continuous sound (AVI); the converter's cleanup calls CVT_acmReset.
// Before any of that the converters test CVT_acmUnusable.
#pragma once

#include "platform/acm.h"
#include "platform/wintypes.h"

// Codec-manager state, module-wide, one conversion at a time.
extern int CVT_acmInitialised;      // 1 once CVT_acmInit passed; cleared by a reset
extern int CVT_acmUnusable;         // 1 when the codec manager is missing or too old; never cleared
extern WORD CVT_acmFormatTag;       // format tag of the audio to decompress
extern HACMDRIVERID CVT_acmDriverId; // driver chosen by the last search, or NULL
extern HACMDRIVER CVT_acmDriver;     // opened chosen driver, or NULL

// 0 when the codec manager can be used, -1 when not (and CVT_acmUnusable is set).
int CVT_acmInit();
// Always 0; closes the open chunk stream and releases the opened driver, if any.
int CVT_acmClose();
// Closes the open chunk stream, if any, whatever the marks say. Then, when
// CVT_acmInitialised is set: logs "resetting ACM globals" and clears it, the wanted
// format tag and the chosen driver (and closes the opened driver). The converters'
// cleanups call this for their reset.
void CVT_acmReset();
// 0 when an enabled codec driver for CVT_acmFormatTag was found and opened, -1 if not.
// A chunk stream left open by an earlier conversion is closed first.
int CVT_acmFindDriver();
// 0 when the opened driver can open a stream from srcFormat (a whole format block) to
// PCM of destBits bits: the codec takes the block, its extra bytes and block size;
// -1 when not, so that sound no chunk of which could be decoded is refused up front.
int CVT_acmCanDecompress(const WAVEFORMATEX *srcFormat, WORD destBits);
// Enumeration callback for acmDriverEnum; the instance data is unused.
BOOL CVT_acmDriverCallback(HACMDRIVERID hadid, DWORD_PTR dwInstance, DWORD fdwSupport);

// Decompresses srcLength bytes of data in srcFormat (a whole format block: cbSize
// extra bytes must follow the record) into PCM of destBits bits with the same
// channels and rate. *output NULL on entry: allocated here (malloc) with the size the
// codec manager asks for; non-NULL: a malloc'd buffer of *destLength bytes, grown
// with realloc when too small. The caller frees *output in every case.
// The data is the whole sound: the decoder is flushed at its end, so that what it
// holds back (AC-3's last frame) comes out too.
// Returns 0 with *destLength = PCM bytes in *output and *srcBytesUsed = source bytes
// consumed (whole blocks only), or -1 with *destLength = 0 and *srcBytesUsed = 0, so
// that nothing undecoded is ever taken for PCM.
int CVT_acmDecompress(const WAVEFORMATEX *srcFormat, BYTE *data, int srcLength, void **output,
                      int *destLength, int *srcBytesUsed, WORD destBits);

// Decompresses the next piece of one continuous sound in srcFormat (the same block for
// every piece) through the opened driver. For codecs without blocks of their own (AAC,
// FLAC, Vorbis, Speex) a piece is one packet as stored: the AVI converter hands in one
// stored chunk a call. The first call opens a stream that the later ones continue, so that the decoder's state carries over: MP3's bit reservoir, frames
// and blocks that straddle pieces (their start is kept here until the rest comes).
// last: no more sound follows (data may then be empty); the decoder gives up what it
// holds back. *output, *destLength and *srcBytesUsed as for CVT_acmDecompress, the
// bytes used counting the kept ones too. On -1 nothing counts as decoded (*destLength
// = 0), *srcBytesUsed counts the source lost with it (this piece and what was kept
// from earlier ones), the stream is closed and the next call starts afresh; so it is
// for a piece that gives more than 64 MB of PCM, which no real chunk does. The stream stays open
// until a last piece, a failure, CVT_acmReset, CVT_acmClose or CVT_acmFindDriver.
int CVT_acmDecompressChunk(const WAVEFORMATEX *srcFormat, const BYTE *data, int srcLength, void **output,
                           int *destLength, int *srcBytesUsed, WORD destBits, bool last);
