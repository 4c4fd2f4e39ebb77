// Driver registry of the audio codec manager, as the rest of the layer sees it: the
// driver records, the fixed table of drivers, the search by format tag and the sets of
// handles still open. Private to platform/acm_*.cpp.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/acm.h"

struct AVCodec;

struct kv_acm_driver_id {
    const AVCodec *codec;
    std::vector<WORD> tags;
    DWORD support;
    std::atomic<bool> disabled{false};
};

struct kv_acm_driver {
    kv_acm_driver_id *id;
};

namespace kv_acm {

// Version word reported to callers: 4.00 build 0.
const DWORD KV_ACM_VERSION = 0x04000000;
// A format block up to its cbSize; the codec's extra bytes follow.
enum { FORMAT_BLOCK_SIZE = 18 };

// Every audio decoder that a WAVE format tag reaches, in libavcodec's order.
const std::vector<std::unique_ptr<kv_acm_driver_id>> &drivers();

bool listsTag(const kv_acm_driver_id *d, DWORD tag);
// The first driver, enabled, that lists tag; null when there is none.
kv_acm_driver_id *firstEnabledFor(DWORD tag);
// True for a driver handle that acmDriverOpen gave and acmDriverClose has not taken.
bool liveDriver(HACMDRIVER had);

// The decoder library loaded is the major version the program was built against, and
// it has drivers.
bool libraryUsable();

// Handles handed out and not yet closed: a handle not in its set is refused, so a
// stale or made-up one never reaches the decoder.
template <class T> struct LiveSet {
    std::mutex lock;
    std::set<T *> handles;
};

template <class T> bool isLive(LiveSet<T> &live, T *h)
{
    std::lock_guard<std::mutex> lock(live.lock);
    return live.handles.count(h) != 0;
}

template <class T> void remember(LiveSet<T> &live, T *h)
{
    std::lock_guard<std::mutex> lock(live.lock);
    live.handles.insert(h);
}

// Unregisters and deletes a handle; false for one that is not live.
template <class T> bool forget(LiveSet<T> &live, T *h)
{
    {
        std::lock_guard<std::mutex> lock(live.lock);
        if (!live.handles.erase(h))
            return false;
    }
    delete h;
    return true;
}

} // namespace kv_acm
