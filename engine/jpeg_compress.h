// JPEG compression of the AVI converter: top-down Y,Cb,Cr rows into one complete
// baseline JPEG image, collected in a buffer the caller owns (the converter then
// writes it as one video frame with AVF_addVideoFrame).
//
// Every call uses a compression object and error handling of its own, so threads
// may compress at once, each into its own CVT_JpegBuffer:
//   CVT_JpegBuffer out;
//   if (!CVT_saveJpeg(w, h, quality, JCS_YCbCr, yuv, &out))
//       ... CVT_jpegLastError() says why; nothing is in out ...
//   AVF_addVideoFrame(file, out.data, out.length);
//   CVT_jpegBufferRelease(&out);
#pragma once

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

// Initial size of a compressed-frame buffer. A frame that does not fit makes the
// buffer grow (doubling) instead of being lost; the grown buffer is kept.
enum { CVT_JPEG_BUFFER_SIZE = 4000000 };

// The compressed image of the last successful CVT_saveJpeg into it: length bytes
// at data. Allocated at the first image, released by CVT_jpegBufferRelease.
struct CVT_JpegBuffer {
    unsigned char *data = nullptr;
    size_t size = 0;   // allocated
    size_t length = 0; // of the last image
};

void CVT_jpegBufferRelease(CVT_JpegBuffer *buffer);

// libjpeg's destination manager with the buffer it fills; a compression object's
// dest points at pub. CVT_jpegDestination stores the three hooks and the buffer.
struct CVT_JpegDestination {
    jpeg_destination_mgr pub;
    CVT_JpegBuffer *buffer;
};

void CVT_jpegDestination(CVT_JpegDestination *dest, CVT_JpegBuffer *buffer);

// Why the calling thread's last CVT_saveJpeg failed.
enum CVT_JpegError {
    CVT_JPEG_ERR_NONE = 0,    // the frame was compressed
    CVT_JPEG_ERR_LIBJPEG = 2, // libjpeg reported a fatal error
    CVT_JPEG_ERR_MEMORY = 3   // the compressed frame could not get room
};

// Compresses height rows of width*3 bytes (in colorSpace; the AVI converter
// gives JCS_YCbCr) at quality 1..100 into one complete JPEG image in out.
// Returns 1 when compressed, 0 on any failure (out->length is then 0 and
// CVT_jpegLastError() says why).
int CVT_saveJpeg(int width, int height, int quality, J_COLOR_SPACE colorSpace,
                 const unsigned char *rows, CVT_JpegBuffer *out);

// For a caller that makes its rows as they are compressed (the frame workers convert
// a frame band by band into a buffer that stays in the cache): rows(context, first,
// count) is called for rows first .. first + count - 1, in order, each band once and
// at most CVT_JPEG_MAX_BAND rows, and returns where they are, one after another. The
// same bytes as CVT_saveJpeg over those rows.
enum { CVT_JPEG_MAX_BAND = MAX_SAMP_FACTOR * DCTSIZE };
struct CVT_JpegRowSource {
    const unsigned char *(*rows)(void *context, unsigned first, unsigned count);
    void *context;
};
int CVT_saveJpegFrom(int width, int height, int quality, J_COLOR_SPACE colorSpace, const CVT_JpegRowSource *source,
                     CVT_JpegBuffer *out);
CVT_JpegError CVT_jpegLastError();

// The destination hooks and error_exit replacement; called only by libjpeg with
// a compression object whose dest is a CVT_JpegDestination.
void CVT_mjpegInitDest(j_compress_ptr cinfo);
boolean CVT_mjpegEmptyOutBuff(j_compress_ptr cinfo);
void CVT_mjpegTermDest(j_compress_ptr cinfo);
[[noreturn]] void CVT_mjpegErrorExit(j_common_ptr cinfo);
