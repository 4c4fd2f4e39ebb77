// Page memory for big frame buffers: zeroed, aligned, every byte of it usable whatever
// the size (a rounding fault at a page or huge-page edge shows as a crash or a
// neighbour's bytes), and huge pages asked for where whole ones fit.
#include "common/page_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFromMalloc = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kFromMalloc = true;
#else
constexpr bool kFromMalloc = false;
#endif
#else
constexpr bool kFromMalloc = false;
#endif

constexpr size_t kMiB = size_t(1) << 20;

// The VmFlags line of the mapping that holds p, from /proc/self/smaps.
std::string flagsOf(const void *p)
{
    std::ifstream smaps("/proc/self/smaps");
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long lo = 0, hi = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> lo >> dash >> hi && dash == '-') {
            inside = lo <= at && at < hi;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0)
            return line;
    }
    return "";
}

} // namespace

TEST(PageMemory, ZeroedAlignedAndUsableToTheLastByte)
{
    // Below a page, a page, just past one, just under and over a huge page, a 1080p
    // bitmap and one not a whole number of pages.
    const size_t sizes[] = {1, 4095, 4096, 4097, 2 * kMiB - 1, 2 * kMiB, 2 * kMiB + 1, 1920 * 1080 * 4 + 1088,
                            5 * kMiB + 123};
    for (size_t bytes : sizes) {
        SCOPED_TRACE(bytes);
        auto *p = static_cast<unsigned char *>(kv_pagesAlloc(bytes));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
        size_t nonzero = 0;
        for (size_t i = 0; i < bytes; ++i)
            nonzero += p[i] != 0;
        EXPECT_EQ(nonzero, 0u);
        p[0] = 1;
        p[bytes - 1] = 2;
        kv_pagesFree(p, bytes);
    }
    EXPECT_EQ(kv_pagesAlloc(0), nullptr);
    EXPECT_EQ(kv_pagesAlloc(SIZE_MAX), nullptr);
    EXPECT_EQ(kv_pagesAlloc((size_t(1) << 40) + 1), nullptr);
    kv_pagesFree(nullptr, 100);
}

TEST(PageMemory, HugePageAdviceCoversTheWholeHugePagesInside)
{
    if (kFromMalloc)
        GTEST_SKIP() << "under AddressSanitizer the memory comes from its allocator";
    const size_t bytes = 6 * kMiB + 4096;
    auto *p = static_cast<unsigned char *>(kv_pagesAlloc(bytes));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (2 * kMiB), 0u);
    EXPECT_NE(flagsOf(p).find(" hg"), std::string::npos) << flagsOf(p);
    EXPECT_NE(flagsOf(p + 6 * kMiB - 1).find(" hg"), std::string::npos);
    // The tail short of a huge page is left as plain pages.
    EXPECT_EQ(flagsOf(p + 6 * kMiB).find(" hg"), std::string::npos) << flagsOf(p + 6 * kMiB);
    kv_pagesFree(p, bytes);
    // Small buffers get no advice.
    auto *small = static_cast<unsigned char *>(kv_pagesAlloc(64 * 1024));
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(flagsOf(small).find(" hg"), std::string::npos);
    kv_pagesFree(small, 64 * 1024);
}
