// Parallel JPEG compression of the AVI converter's frames. The converter thread
// fills the YCbCr rows of the next frame's slot and submits it; a worker compresses
// it into the slot's own buffer; the converter waits for the frames in their order
// and writes them. With no workers the converter's own thread compresses each frame
// when it is submitted, exactly as a one-frame-at-a-time encoder.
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
    CVT_Buffer yuv;      // width*height*3 bytes, zero when new; the converter fills it
    CVT_JpegBuffer jpeg; // the compressed frame, when ok
    int quality = 0;
    bool ok = false;     // compressed
};

// Workers a conversion gets on this machine: the count set by CVT_setFrameWorkers,
// else CVT_frameWorkersFor(the cores this process may run on).
int CVT_frameWorkers();
// One worker per core beyond the two of the decoder's ring thread and the converter
// thread; none on two cores or fewer, where the converter compresses each frame
// itself as before. The decoder's codec threads (avi_codec_threads) share the same
// cores: they run while the ring has room, the workers while frames wait, so each
// side takes the cores the other leaves idle instead of waiting for a fixed share.
int CVT_frameWorkersFor(unsigned cores);
// For benchmarks and tests: a fixed count (0 = the converter compresses itself), or
// -1 for the automatic one.
void CVT_setFrameWorkers(int workers);

// A pool of workers with slots of frameBytes each; null when the slots cannot be
// allocated (threads that cannot be started leave fewer workers, at least the
// converter's own thread).
CVT_FramePool *CVT_poolOpen(int workers, size_t frameBytes);
int CVT_poolCapacity(const CVT_FramePool *pool);
int CVT_poolWorkers(const CVT_FramePool *pool);

// The slot of frame n, to fill before CVT_poolSubmit.
CVT_FrameSlot *CVT_poolSlot(CVT_FramePool *pool, long n);
// Compresses frame n (width x height at quality) from its slot.
void CVT_poolSubmit(CVT_FramePool *pool, long n, int width, int height, int quality);
// Waits until frame n, which was submitted, is compressed; its slot stays as it is
// until frame n + capacity is filled.
CVT_FrameSlot *CVT_poolWait(CVT_FramePool *pool, long n);
// Ends and joins the workers (each finishes the frame it holds, none takes another)
// and releases every slot. Null is ignored.
void CVT_poolClose(CVT_FramePool *pool);
