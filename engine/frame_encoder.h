// Frame encoder: bottom-up 16/24/32-bit DIB pixels to top-down Y,Cb,Cr rows, and
// those rows to one baseline JPEG image that is written as one video frame of
// the output AVI file.
//
// Use per conversion (worker thread, one conversion at a time):
//   CVT_setJpegOutput(file);            // after AVF_openOutput
//   for each frame:
//     CVT_dibToYuv(pixels, yuv, w, h, bpp);
//     if (!CVT_saveJpeg(w, h, quality, JCS_YCbCr, yuv))
//         CVT_jpegLastError() == CVT_JPEG_ERR_WRITE ? "Video frame write error." : ...
//   CVT_setJpegOutput(nullptr);         // before AVF_close
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

struct AVF_FILE;

// Initial size of the compressed-frame buffer. A frame that does not fit makes
// the buffer grow (doubling) instead of being lost; the grown buffer is kept.
enum { CVT_JPEG_BUFFER_SIZE = 4000000 };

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

// Why the last CVT_saveJpeg call failed.
enum CVT_JpegError {
    CVT_JPEG_ERR_NONE = 0,    // the frame was compressed and written
    CVT_JPEG_ERR_WRITE = 1,   // compressed, but writing it to the output file failed
    CVT_JPEG_ERR_LIBJPEG = 2, // libjpeg reported a fatal error; nothing was written
    CVT_JPEG_ERR_MEMORY = 3   // the compressed frame could not get room; nothing was written
};

// Compresses height rows of width*3 bytes (in colorSpace; the AVI converter
// gives JCS_YCbCr) at quality 1..100 into one complete JPEG image and writes it
// with AVF_addVideoFrame into the file set by CVT_setJpegOutput. Returns 1 when
// the frame was written, 0 on any failure; CVT_jpegLastError() then says why.
int CVT_saveJpeg(int width, int height, int quality, J_COLOR_SPACE colorSpace,
                 const unsigned char *rows);
CVT_JpegError CVT_jpegLastError();

// Sets the output file the destination writes to and stores the destination's
// hooks; nullptr detaches it (a frame saved then fails with a write error).
void CVT_setJpegOutput(AVF_FILE *file);

// The engine's JPEG destination hooks and error_exit replacement; called only by
// libjpeg with the compression object.
void CVT_mjpegInitDest(j_compress_ptr cinfo);
boolean CVT_mjpegEmptyOutBuff(j_compress_ptr cinfo);
void CVT_mjpegTermDest(j_compress_ptr cinfo);
[[noreturn]] void CVT_mjpegErrorExit(j_common_ptr cinfo);
