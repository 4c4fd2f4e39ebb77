// Colour conversion of the AVI converter: bottom-up 16/24/32-bit DIB pixels to
// top-down rows of packed Y,Cb,Cr bytes, the input of the JPEG compression.
// Pure functions of their arguments: any thread may call them at any time.
#pragma once

#include <cstddef>
#include <cstdint>

// Converts height rows of a bottom-up DIB (16, 24 or 32 bits per pixel; source
// rows padded to a multiple of 4 bytes) into width*height*3 bytes of top-down
// Y,Cb,Cr. Returns 1 when converted, 0 when refused (palette or unknown depth,
// null pointers); a refusal writes nothing. Needs no memory of its own.
int CVT_dibToYuv(const void *pixels, unsigned char *yuv, uint16_t width, uint16_t height,
                 int bitsPerPixel);

// The same conversion through the loops every CPU runs; CVT_dibToYuv takes
// faster ones where the CPU has them. Both give the same bytes.
int CVT_dibToYuvPortable(const void *pixels, unsigned char *yuv, uint16_t width, uint16_t height,
                         int bitsPerPixel);

// Source row length in bytes of a DIB: width * bytes per pixel rounded up to 4.
size_t CVT_dibRowLength(uint16_t width, int bitsPerPixel);
