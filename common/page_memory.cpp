#include "common/page_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define KV_PAGES_FROM_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_PAGES_FROM_MALLOC 1
#endif
#endif

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kMaxBytes = size_t(1) << 40;
constexpr size_t kAlign = 64;

size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

size_t pageSize()
{
    static const size_t size = [] {
        const long s = sysconf(_SC_PAGESIZE);
        return s > 0 ? static_cast<size_t>(s) : size_t(4096);
    }();
    return size;
}

} // namespace

#ifdef KV_PAGES_FROM_MALLOC

// Under AddressSanitizer the memory comes from its allocator, which checks the bounds
// of every access (a mapping of whole pages would hide an overrun up to the page's end).
void *kv_pagesAlloc(size_t bytes)
{
    if (bytes == 0 || bytes > kMaxBytes)
        return nullptr;
    void *p = nullptr;
    if (posix_memalign(&p, kAlign, bytes) != 0)
        return nullptr;
    std::memset(p, 0, bytes);
    return p;
}

void kv_pagesFree(void *p, size_t) { std::free(p); }

#else

void *kv_pagesAlloc(size_t bytes)
{
    if (bytes == 0 || bytes > kMaxBytes)
        return nullptr;
    const size_t length = roundUp(bytes, pageSize());
    if (length < kHugePage) {
        void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }
    // Map a huge page more than asked, keep the part that starts on a huge page.
    void *raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = roundUp(start, kHugePage);
    if (aligned > start)
        munmap(raw, aligned - start);
    const uintptr_t end = start + length + kHugePage;
    if (end > aligned + length)
        munmap(reinterpret_cast<void *>(aligned + length), end - (aligned + length));
    // Only the whole huge pages: the tail page would otherwise take 2 MiB for a few KiB.
    // Without huge pages (disabled, or an older kernel) this is plain memory.
    void *p = reinterpret_cast<void *>(aligned);
    madvise(p, length / kHugePage * kHugePage, MADV_HUGEPAGE);
    return p;
}

void kv_pagesFree(void *p, size_t bytes)
{
    if (p != nullptr)
        munmap(p, roundUp(bytes, pageSize()));
}

#endif
