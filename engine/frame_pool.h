// Parallel colour conversion and JPEG compression of the AVI converter's frames. The
// converter thread puts the next frame's bitmap rows in its slot and submits it; a
// worker converts them a band at a time into YCbCr rows of its own, each band just
// before the compression reads it, and the frame goes into the slot's buffer; the
// converter waits for the frames in their order and writes them. With no workers the
// converter's own thread converts and compresses each frame when it is submitted,
// exactly as a one-frame-at-a-time encoder.
//
// Frames are numbered from 0 and submitted in order; frame n uses slot n % capacity,
// so frame n may be filled only after frame n - capacity was waited for. A pool is
// used by one converter thread; CVT_poolClose joins every worker.
#pragma once

#include "engine/jpeg_compress.h"
#include "engine/video_common.h"

#include <cstddef>

struct CVT_FramePool;

// One frame in flight.
struct CVT_FrameSlot {
    // The bitmap rows to convert, which must live until the frame was waited for (with
    // no workers, until the submit returns). Null: black rows with workers; with none,
    // the rows of the frame before again (black before the first).
    const void *pixels = nullptr;
    CVT_Buffer dib;      // rows of the converter's own for this slot, released with the pool
    CVT_JpegBuffer jpeg; // the compressed frame, when ok
    int quality = 0;
    bool ok = false;     // compressed
};

// Workers of a conversion on this machine: the count set by CVT_setFrameWorkers, else
// CVT_frameWorkersFor(the cores this process may run on).
int CVT_frameWorkers();
// The cores beyond an ordinary decoder's codec threads (avi_codec_threads) and the
// converter thread, at least two, whatever threads the decoder took; none on two cores
// or fewer, where the converter converts and compresses each frame itself as before.
int CVT_frameWorkersFor(unsigned cores);
// For benchmarks and tests: a fixed count (0 = the converter compresses itself), or
// -1 for the automatic one.
void CVT_setFrameWorkers(int workers);

// A pool of workers for frames of at most width x height at bitsPerPixel (16, 24 or
// 32); null when its buffers cannot be allocated (threads that cannot be started
// leave fewer workers, at least the converter's own thread).
CVT_FramePool *CVT_poolOpen(int workers, int width, int height, int bitsPerPixel);
int CVT_poolCapacity(const CVT_FramePool *pool);
int CVT_poolWorkers(const CVT_FramePool *pool);

// The slot of frame n, to fill before CVT_poolSubmit.
CVT_FrameSlot *CVT_poolSlot(CVT_FramePool *pool, long n);
// Converts and compresses frame n (width x height at quality) from its slot.
void CVT_poolSubmit(CVT_FramePool *pool, long n, int width, int height, int quality);
// Waits until frame n, which was submitted, is compressed; its slot stays as it is
// until frame n + capacity is filled.
CVT_FrameSlot *CVT_poolWait(CVT_FramePool *pool, long n);
// Ends and joins the workers (each finishes the frame it holds, none takes another)
// and releases every slot. Null is ignored.
void CVT_poolClose(CVT_FramePool *pool);
