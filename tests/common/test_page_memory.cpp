// Large buffers with their pages in place: zeroed, aligned, each byte of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/page_memory.h"

namespace {

bool allZero(const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

// Sizes on both sides of where blocks stop coming from the heap, up to a 2160p bitmap.
TEST(PageMemory, BlocksAreZeroedAlignedAndTheirOwn)
{
    const size_t sizes[] = {0, 1, 63, 64, 4095, 4097, (size_t(1) << 20) - 1, size_t(1) << 20,
                            (size_t(1) << 20) + 1, 3840 * 2160 * 3 + 1024};
    std::vector<std::unique_ptr<void, PageFreer>> blocks;
    for (size_t n : sizes) {
        SCOPED_TRACE(n);
        void *p = PageAlloc(n);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kPageMemoryAlign, 0u);
        EXPECT_TRUE(allZero(static_cast<uint8_t *>(p), n));
        // Every byte is writable, and no block shares one with another.
        std::memset(p, static_cast<int>(blocks.size() + 1), n);
        blocks.emplace_back(p);
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        const auto *p = static_cast<const uint8_t *>(blocks[i].get());
        for (size_t at : {size_t(0), sizes[i] / 2, sizes[i] - 1})
            if (sizes[i] > 0)
                EXPECT_EQ(p[at], i + 1) << sizes[i] << " bytes, byte " << at;
    }
    // A block given back and taken again comes zeroed, whatever was written in it.
    blocks.clear();
    std::unique_ptr<void, PageFreer> again(PageAlloc(size_t(2) << 20));
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(allZero(static_cast<uint8_t *>(again.get()), size_t(2) << 20));
}

TEST(PageMemory, AbsurdSizesAreRefused)
{
    for (size_t n : {SIZE_MAX, SIZE_MAX - 64, SIZE_MAX / 2, (size_t(1) << 34) + 1})
        EXPECT_EQ(PageAlloc(n), nullptr) << n;
    PageFree(nullptr);
}

} // namespace
