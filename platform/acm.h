// Audio codec manager: finds a decoder for a WAVE format tag and converts buffers of
// that format into PCM with the same channel count and rate (8 or 16 bits).
//
// The drivers are the audio decoders of libavcodec that FFmpeg's RIFF tag table
// reaches; each driver lists the format tags it decodes. The driver serving plain PCM
// (tag 1) is a converter, every other one a codec.
//
// The code: platform/acm_drivers.cpp (the driver registry), platform/acm_stream.cpp
// (conversion streams), platform/acm_probe.cpp (presence and version).
#pragma once

#include <cstdint>

#include "platform/mmio.h"
#include "platform/wintypes.h"

typedef int BOOL;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
typedef uintptr_t DWORD_PTR;

typedef struct kv_acm_driver_id *HACMDRIVERID; // a driver; valid for the whole program
typedef struct kv_acm_driver *HACMDRIVER;      // an opened driver
typedef struct kv_acm_stream *HACMSTREAM;      // an open conversion stream

// Codec manager results beyond the general ones of platform/mmio.h.
enum {
    ACMERR_BASE = 512,
    ACMERR_NOTPOSSIBLE = ACMERR_BASE + 0, // the conversion cannot be done
    ACMERR_BUSY = ACMERR_BASE + 1,
    ACMERR_UNPREPARED = ACMERR_BASE + 2, // header not prepared for this stream
    ACMERR_CANCELED = ACMERR_BASE + 3
};

// Driver support flags (ACMDRIVERDETAILSA.fdwSupport and the enumeration callback).
enum : DWORD {
    ACMDRIVERDETAILS_SUPPORTF_CODEC = 0x00000001,     // converts between format tags
    ACMDRIVERDETAILS_SUPPORTF_CONVERTER = 0x00000002, // converts within one format tag
    ACMDRIVERDETAILS_SUPPORTF_DISABLED = 0x80000000
};

// acmDriverEnum flags: also list disabled drivers.
enum : DWORD { ACM_DRIVERENUMF_DISABLED = 0x80000000 };

// acmDriverPriority flags; priority 0 with flags 0 changes nothing.
enum : DWORD { ACM_DRIVERPRIORITYF_ENABLE = 0x00000001, ACM_DRIVERPRIORITYF_DISABLE = 0x00000002 };

// acmFormatTagDetailsA queries.
enum : DWORD {
    ACM_FORMATTAGDETAILSF_INDEX = 0x00000000,    // by dwFormatTagIndex
    ACM_FORMATTAGDETAILSF_FORMATTAG = 0x00000001 // by dwFormatTag
};

// acmStreamOpen flags.
enum : DWORD {
    ACM_STREAMOPENF_QUERY = 0x00000001, // only tell whether the conversion is possible
    ACM_STREAMOPENF_ASYNC = 0x00000002, // not supported (MMSYSERR_INVALFLAG)
    ACM_STREAMOPENF_NONREALTIME = 0x00000004
};

// acmStreamSize flags.
enum : DWORD {
    ACM_STREAMSIZEF_SOURCE = 0x00000000,     // destination size for a source size
    ACM_STREAMSIZEF_DESTINATION = 0x00000001 // source size that fills a destination size
};

// acmStreamConvert flags.
enum : DWORD {
    ACM_STREAMCONVERTF_BLOCKALIGN = 0x00000004, // whole source blocks only
    ACM_STREAMCONVERTF_START = 0x00000010,      // start afresh: forget the decoder state
    ACM_STREAMCONVERTF_END = 0x00000020         // last buffer: flush what the decoder holds
};

// ACMSTREAMHEADER.fdwStatus bits.
enum : DWORD { ACMSTREAMHEADER_STATUSF_DONE = 0x00010000, ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000 };

enum {
    ACMDRIVERDETAILS_SHORTNAME_CHARS = 32,
    ACMDRIVERDETAILS_LONGNAME_CHARS = 128,
    ACMDRIVERDETAILS_COPYRIGHT_CHARS = 80,
    ACMDRIVERDETAILS_LICENSING_CHARS = 128,
    ACMDRIVERDETAILS_FEATURES_CHARS = 512,
    ACMFORMATTAGDETAILS_FORMATTAG_CHARS = 48
};

// Each record is zero-filled with cbStruct = sizeof(record) before it is passed in.
struct ACMDRIVERDETAILSA {
    DWORD cbStruct;
    FOURCC fccType; // "audc"
    FOURCC fccComp;
    WORD wMid;
    WORD wPid;
    DWORD vdwACM;    // codec manager version the driver was built for
    DWORD vdwDriver; // the decoder library's version
    DWORD fdwSupport;
    DWORD cFormatTags; // tags listed by acmFormatTagDetailsA, indexes 0 .. cFormatTags - 1
    DWORD cFilterTags;
    char szShortName[ACMDRIVERDETAILS_SHORTNAME_CHARS];
    char szLongName[ACMDRIVERDETAILS_LONGNAME_CHARS];
    char szCopyright[ACMDRIVERDETAILS_COPYRIGHT_CHARS];
    char szLicensing[ACMDRIVERDETAILS_LICENSING_CHARS];
    char szFeatures[ACMDRIVERDETAILS_FEATURES_CHARS];
};

struct ACMFORMATTAGDETAILSA {
    DWORD cbStruct;
    DWORD dwFormatTagIndex;
    DWORD dwFormatTag;
    DWORD cbFormatSize; // smallest format block for the tag (18)
    DWORD fdwSupport;
    DWORD cStandardFormats;
    char szFormatTag[ACMFORMATTAGDETAILS_FORMATTAG_CHARS];
};

struct ACMSTREAMHEADER {
    DWORD cbStruct;
    DWORD fdwStatus;
    DWORD_PTR dwUser;
    BYTE *pbSrc;
    DWORD cbSrcLength;
    DWORD cbSrcLengthUsed; // source bytes consumed by the last acmStreamConvert
    DWORD_PTR dwSrcUser;
    BYTE *pbDst;
    DWORD cbDstLength;
    DWORD cbDstLengthUsed; // PCM bytes written by the last acmStreamConvert
    DWORD_PTR dwDstUser;
};

// Driver enumeration callback: return TRUE to go on, FALSE to stop.
typedef BOOL (*ACMDRIVERENUMCB)(HACMDRIVERID hadid, DWORD_PTR dwInstance, DWORD fdwSupport);

// Tells whether the codec manager can be used at all (the decoder library that the
// program was built against is the one loaded). 1 = available, 0 = not.
int acmProbeLibrary(void);

// Version word: major in the top byte, minor in the next, build in the low 16 bits.
DWORD acmGetVersion(void);

// Calls fnCallback once per driver, in a fixed order, until it returns FALSE.
// Disabled drivers are included only with ACM_DRIVERENUMF_DISABLED.
MMRESULT acmDriverEnum(ACMDRIVERENUMCB fnCallback, DWORD_PTR dwInstance, DWORD fdwEnum);
MMRESULT acmDriverDetailsA(HACMDRIVERID hadid, ACMDRIVERDETAILSA *padd, DWORD fdwDetails);
// Enable or disable a driver; priority 0 with flags 0 leaves everything as it is.
MMRESULT acmDriverPriority(HACMDRIVERID hadid, DWORD dwPriority, DWORD fdwPriority);
MMRESULT acmDriverOpen(HACMDRIVER *phad, HACMDRIVERID hadid, DWORD fdwOpen);
MMRESULT acmDriverClose(HACMDRIVER had, DWORD fdwClose);
MMRESULT acmFormatTagDetailsA(HACMDRIVER had, ACMFORMATTAGDETAILSA *paftd, DWORD fdwDetails);

// Opens a conversion from pwfxSrc (a format block whose cbSize extra bytes follow it)
// to PCM pwfxDst of the same channels and rate, 8 or 16 bits. had may be NULL (any
// driver for the tag). No filter, no callback. With ACM_STREAMOPENF_QUERY phas may be
// NULL and nothing is opened. Results: 0, ACMERR_NOTPOSSIBLE, MMSYSERR_INVALPARAM,
// MMSYSERR_INVALFLAG, MMSYSERR_INVALHANDLE, MMSYSERR_NOTENABLED, MMSYSERR_NOMEM.
MMRESULT acmStreamOpen(HACMSTREAM *phas, HACMDRIVER had, const WAVEFORMATEX *pwfxSrc,
                       const WAVEFORMATEX *pwfxDst, void *pwfltr, DWORD_PTR dwCallback,
                       DWORD_PTR dwInstance, DWORD fdwOpen);
MMRESULT acmStreamClose(HACMSTREAM has, DWORD fdwClose);
// ACM_STREAMSIZEF_SOURCE: *pdwOutputBytes = a destination size that always holds the
// PCM of cbInput source bytes (plus whatever the stream still holds from earlier
// calls). ACM_STREAMSIZEF_DESTINATION: source bytes whose PCM fits cbInput bytes.
MMRESULT acmStreamSize(HACMSTREAM has, DWORD cbInput, DWORD *pdwOutputBytes, DWORD fdwSize);
MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER *pash, DWORD fdwPrepare);
MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER *pash, DWORD fdwUnprepare);
// Decodes the whole source blocks of the header's source (a partial block at the end
// is left over, not counted in cbSrcLengthUsed) and writes PCM to its destination.
// AAC, FLAC, Vorbis and Speex have no blocks and no parser for their packets here.
// With ACM_STREAMCONVERTF_BLOCKALIGN the source is one packet as stored, taken whole:
// it gives what ffmpeg's decoder gives from it (a FLAC packet its first frame, found by
// its header and checksum before decoding; other codecs all their frames, at most one
// frame per two bytes). Without it the source is frames back to back (a WAV file's
// data, in pieces): FLAC frames are found and decoded one by one and one that the
// source's end cuts is left over for the next call; AAC's raw frames, which only
// decoding finds, are taken in and decoded as one run with the call that ends the
// sound (ACM_STREAMCONVERTF_END).
// The decoder's state carries over between calls on one stream; PCM that did not fit
// the destination is kept and delivered first by the next call.
MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER *pash, DWORD fdwConvert);
