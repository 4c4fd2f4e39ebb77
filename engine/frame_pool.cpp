#include "engine/frame_pool.h"

#include "common/logger.h"
#include "engine/colour_convert.h"
#include "platform/avifile_decode.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Threads of a conversion besides the workers and the codec threads: the decoder's
// ring thread and the converter thread.
constexpr unsigned kPipelineThreads = 2;
// Workers from three cores up.
constexpr unsigned kLeastWorkers = 2;
// Frames in flight beyond one per worker: one compressed and waiting to be written
// while the converter fills the next.
constexpr int kSpareSlots = 2;

std::atomic<int> g_workers{-1};

} // namespace

struct CVT_FramePool {
    struct Slot {
        CVT_FrameSlot frame;
        long index = -1;
        int width = 0, height = 0;
        bool done = false;
    };

    std::vector<Slot> slots;
    std::vector<std::thread> workers;
    // YCbCr rows of each compressing thread: a band's for a worker, a whole frame's for
    // the converter thread without workers.
    std::vector<CVT_Buffer> rows;
    int bits = 24;
    std::mutex lock; // guards the counters and the slots' index and done
    std::condition_variable work, finished;
    long submitted = 0; // frames submitted so far
    long taken = 0;     // frames a worker took
    bool stopping = false;

    Slot &slotOf(long n) { return slots[static_cast<size_t>(n % static_cast<long>(slots.size()))]; }
    void run(size_t thread);
};

namespace {

// Converts each band of a frame's bitmap just before the compression reads it, into a
// band's rows that stay in the cache (a worker), or into its place in the frame's rows
// (the converter thread without workers, whose rows must hold the frame for a repeat).
// Without a bitmap a band is black (the converter copies a previous frame's bitmap in
// when there is one) and whole rows stay the frame before.
struct BandConversion {
    const unsigned char *pixels; // null: no conversion
    unsigned char *rows;
    bool wholeFrame;
    size_t dibRow;
    uint16_t width, height;
    int bits;
};

const unsigned char *convertBand(void *context, unsigned first, unsigned count)
{
    const auto *c = static_cast<const BandConversion *>(context);
    unsigned char *to = c->rows + (c->wholeFrame ? static_cast<size_t>(first) * c->width * 3 : 0);
    if (c->pixels != nullptr) {
        // Bottom-up bitmap: the band's top row is the bitmap's row height - first - 1.
        const unsigned char *from = c->pixels + (static_cast<size_t>(c->height) - first - count) * c->dibRow;
        CVT_dibToYuv(from, to, c->width, static_cast<uint16_t>(count), c->bits);
    } else if (!c->wholeFrame) {
        std::memset(to, 0, static_cast<size_t>(count) * c->width * 3);
    }
    return to;
}

void compress(CVT_FramePool::Slot &slot, int bits, CVT_Buffer &rows, bool wholeFrame)
{
    CVT_FrameSlot &f = slot.frame;
    const auto width = static_cast<uint16_t>(slot.width), height = static_cast<uint16_t>(slot.height);
    // A conversion of no rows says whether the depth is one the conversion takes; a
    // refused one leaves the rows as without a bitmap.
    const bool converts = f.pixels != nullptr && CVT_dibToYuv(f.pixels, rows.data, width, 0, bits) == 1;
    if (f.pixels != nullptr && !converts)
        LOG_print(LVL_FLW, "could not decode to YUV");
    BandConversion band{converts ? static_cast<const unsigned char *>(f.pixels) : nullptr,
                        rows.data,
                        wholeFrame,
                        CVT_dibRowLength(width, bits),
                        width,
                        height,
                        bits};
    const CVT_JpegRowSource source{convertBand, &band};
    f.ok = CVT_saveJpegFrom(slot.width, slot.height, f.quality, JCS_YCbCr, &source, &f.jpeg) == 1;
}

} // namespace

void CVT_FramePool::run(size_t thread)
{
    std::unique_lock<std::mutex> lk(lock);
    for (;;) {
        work.wait(lk, [&] { return stopping || taken < submitted; });
        if (stopping)
            return;
        Slot &slot = slotOf(taken++);
        lk.unlock();
        compress(slot, bits, rows[thread], false);
        lk.lock();
        slot.done = true;
        finished.notify_all();
    }
}

int CVT_frameWorkersFor(unsigned cores)
{
    if (cores <= kPipelineThreads)
        return 0;
    // The cores beyond an ordinary decoder's codec threads and the converter thread, and
    // never fewer than two: one worker only trades places with the converter thread,
    // while two overlap compression with decoding even on cores the decoder shares (720p
    // on 3 to 6 cores: 0.60 s with one worker, 0.40 to 0.44 s with two). More workers
    // than the free cores only take turns with the decoder, which sets the pace: on 8
    // cores 3 workers are as fast as 4 to 6 or faster. That holds for a decoder of one
    // thread too (raw 640x480 video: 0.23 s with 3 workers, 0.28 s with 6, which
    // fault in rows of their own), and beside a decoder given a thread per core, whose
    // frame threads leave cores idle while they wait for each other.
    const unsigned busy = avi_codec_threads(cores, false) + 1;
    const unsigned spare = cores > busy ? cores - busy : 0;
    return static_cast<int>(std::max(spare, kLeastWorkers));
}

int CVT_frameWorkers()
{
    const int set = g_workers.load();
    return set >= 0 ? set : CVT_frameWorkersFor(avi_usable_cores());
}

void CVT_setFrameWorkers(int workers) { g_workers.store(workers < 0 ? -1 : workers); }

CVT_FramePool *CVT_poolOpen(int workers, int width, int height, int bitsPerPixel)
{
    if (workers < 0)
        workers = 0;
    CVT_FramePool *pool = new (std::nothrow) CVT_FramePool;
    if (pool == nullptr)
        return nullptr;
    pool->bits = bitsPerPixel;
    const int capacity = workers == 0 ? 1 : workers + kSpareSlots;
    const size_t w = width > 0 ? static_cast<size_t>(width) : 0, h = height > 0 ? static_cast<size_t>(height) : 0;
    try {
        pool->slots.resize(static_cast<size_t>(capacity));
        pool->rows.resize(static_cast<size_t>(workers == 0 ? 1 : workers));
        pool->workers.reserve(static_cast<size_t>(workers));
    } catch (const std::bad_alloc &) {
        delete pool;
        return nullptr;
    }
    const size_t rowsHeight = workers == 0 ? h : std::min<size_t>(h, CVT_JPEG_MAX_BAND);
    for (CVT_Buffer &rows : pool->rows)
        if (!CVT_bufferReserve(&rows, w * rowsHeight * 3)) {
            CVT_poolClose(pool);
            return nullptr;
        }
    for (int i = 0; i < workers; ++i) {
        try {
            pool->workers.emplace_back(&CVT_FramePool::run, pool, static_cast<size_t>(i));
            pthread_setname_np(pool->workers.back().native_handle(), "frame-pool"); // for tests and debuggers
        } catch (const std::system_error &) {
            LOG_print(LVL_WRN, "could not start frame worker %d", i + 1);
            break;
        }
    }
    // No worker started: the converter thread compresses, into rows of a whole frame.
    if (workers > 0 && pool->workers.empty() && !CVT_bufferReserve(&pool->rows[0], w * h * 3)) {
        CVT_poolClose(pool);
        return nullptr;
    }
    LOG_print(LVL_FLW, "frame workers %d, frames in flight %d", static_cast<int>(pool->workers.size()),
              capacity);
    return pool;
}

int CVT_poolCapacity(const CVT_FramePool *pool) { return static_cast<int>(pool->slots.size()); }

int CVT_poolWorkers(const CVT_FramePool *pool) { return static_cast<int>(pool->workers.size()); }

CVT_FrameSlot *CVT_poolSlot(CVT_FramePool *pool, long n) { return &pool->slotOf(n).frame; }

void CVT_poolSubmit(CVT_FramePool *pool, long n, int width, int height, int quality)
{
    CVT_FramePool::Slot &slot = pool->slotOf(n);
    slot.frame.quality = quality;
    slot.width = width;
    slot.height = height;
    if (pool->workers.empty()) {
        compress(slot, pool->bits, pool->rows[0], true);
        slot.index = n;
        slot.done = true;
        ++pool->submitted;
        ++pool->taken;
        return;
    }
    {
        std::lock_guard<std::mutex> lk(pool->lock);
        slot.index = n;
        slot.done = false;
        ++pool->submitted;
    }
    pool->work.notify_one();
}

CVT_FrameSlot *CVT_poolWait(CVT_FramePool *pool, long n)
{
    CVT_FramePool::Slot &slot = pool->slotOf(n);
    if (!pool->workers.empty()) {
        std::unique_lock<std::mutex> lk(pool->lock);
        pool->finished.wait(lk, [&] { return slot.index == n && slot.done; });
    }
    return &slot.frame;
}

void CVT_poolClose(CVT_FramePool *pool)
{
    if (pool == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lk(pool->lock);
        pool->stopping = true;
    }
    pool->work.notify_all();
    for (std::thread &t : pool->workers)
        t.join();
    for (CVT_Buffer &rows : pool->rows)
        CVT_bufferRelease(&rows);
    for (CVT_FramePool::Slot &slot : pool->slots) {
        CVT_bufferRelease(&slot.frame.dib);
        CVT_jpegBufferRelease(&slot.frame.jpeg);
    }
    delete pool;
}
