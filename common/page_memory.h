// Large buffers (decoded frames, bitmaps) mapped with their pages already in place.
//
// On the virtual machines conversions run on, a page's first touch costs far more than
// writing it: a 25 MB 2160p bitmap takes about 90 ms to fault in page by page and 9 ms
// mapped populated. The decoder's thread, which sets a conversion's pace, is the one
// that touches each new frame first. Memory comes zeroed, as from calloc, and aligned
// for the widest vector loads.
#pragma once

#include <cstddef>

constexpr size_t kPageMemoryAlign = 64;

// Null when out of memory or beyond 16 GiB. Small sizes come from the heap.
void* PageAlloc(size_t bytes);
// Takes what PageAlloc gave, or null.
void PageFree(void* p);

struct PageFreer {
    void operator()(void* p) const { PageFree(p); }
};
