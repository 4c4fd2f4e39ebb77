#include "common/page_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// From this size a mapping's one system call beats faulting the pages in one by one.
constexpr size_t kMapFrom = size_t(1) << 20;
// Far beyond any frame; a size past it is a miscount, refused rather than asked of the system.
constexpr size_t kMostBytes = size_t(1) << 34;

// Every block starts with its mapped length (0: from the heap), one alignment unit
// before the bytes handed out.
struct Lead {
    size_t mapped;
    void* heap;
};
static_assert(sizeof(Lead) <= kPageMemoryAlign, "lead fits its unit");

// AddressSanitizer puts guard zones around heap blocks only: under it everything comes
// from the heap, so an overrun of a frame or a bitmap is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapping = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMapping = false;
#else
constexpr bool kMapping = true;
#endif
#else
constexpr bool kMapping = true;
#endif

void* fromHeap(size_t bytes) {
    void* heap = std::calloc(1, bytes + 2 * kPageMemoryAlign);
    if (!heap) return nullptr;
    uintptr_t at = (reinterpret_cast<uintptr_t>(heap) + 2 * kPageMemoryAlign - 1) / kPageMemoryAlign * kPageMemoryAlign;
    auto* p = reinterpret_cast<uint8_t*>(at);
    Lead lead{0, heap};
    std::memcpy(p - kPageMemoryAlign, &lead, sizeof lead);
    return p;
}

}  // namespace

void* PageAlloc(size_t bytes) {
    if (bytes > kMostBytes) return nullptr;
    if (!kMapping || bytes < kMapFrom) return fromHeap(bytes);
    const size_t length = bytes + kPageMemoryAlign;
    void* m = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    auto* p = static_cast<uint8_t*>(m) + kPageMemoryAlign;
    Lead lead{length, m};
    std::memcpy(p - kPageMemoryAlign, &lead, sizeof lead);
    return p;
}

void PageFree(void* p) {
    if (!p) return;
    Lead lead;
    std::memcpy(&lead, static_cast<uint8_t*>(p) - kPageMemoryAlign, sizeof lead);
    if (lead.mapped)
        munmap(lead.heap, lead.mapped);
    else
        std::free(lead.heap);
}
