// Plain integer types and the two media records that the platform layers and the
// converters exchange. Layouts are the on-disk ones (packed, little-endian).
#pragma once

#include <cstdint>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t UINT;
typedef uint32_t FOURCC;

#define KV_FOURCC(a, b, c, d)                                                             \
    ((FOURCC)(uint8_t)(a) | ((FOURCC)(uint8_t)(b) << 8) | ((FOURCC)(uint8_t)(c) << 16) | \
     ((FOURCC)(uint8_t)(d) << 24))

#pragma pack(push, 1)

// Audio format block as stored in a WAV "fmt " chunk or an AVI "strf" chunk.
// cbSize counts the codec-specific bytes that follow the record.
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes");

enum { WAVE_FORMAT_PCM = 1 };

// Bitmap information header; the pixels follow it directly in a packed bitmap.
struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");

enum { BI_RGB = 0 };

#pragma pack(pop)
