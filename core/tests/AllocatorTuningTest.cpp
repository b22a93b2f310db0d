#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/AllocatorTuning.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SKYLOOM_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SKYLOOM_UNDER_ASAN 1
#endif

TEST(AllocatorTuningTest, SettingIsTakenAndLeavesSmallBlocksUsable) {
#ifndef SKYLOOM_UNDER_ASAN
    EXPECT_TRUE(allocatortuning::coalesceFreedBlocks());
    EXPECT_TRUE(allocatortuning::coalesceFreedBlocks());  // repeating it changes nothing
#else
    allocatortuning::coalesceFreedBlocks();
#endif
    // Blocks freed in any order are handed out again intact.
    std::vector<char*> blocks;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 2000; ++i) {
            const std::size_t size = 16 + static_cast<std::size_t>(i % 7) * 24;
            char* block = static_cast<char*>(std::malloc(size));
            ASSERT_NE(block, nullptr);
            std::memset(block, i & 0xff, size);
            blocks.push_back(block);
        }
        for (std::size_t i = 0; i < blocks.size(); i += 2) std::free(blocks[i]);
        for (std::size_t i = 1; i < blocks.size(); i += 2) {
            const std::size_t size = 16 + static_cast<std::size_t>(i % 7) * 24;
            for (std::size_t b = 0; b < size; ++b) ASSERT_EQ(blocks[i][b], static_cast<char>(i & 0xff));
            std::free(blocks[i]);
        }
        blocks.clear();
    }
}

TEST(AllocatorTuningTest, LargeBlocksGoBackToTheKernelAfterLargerOnesWereFreed) {
#ifndef SKYLOOM_UNDER_ASAN
    EXPECT_TRUE(allocatortuning::returnLargeBlocks());
    // Freed, a larger block would have raised glibc's own threshold beyond the next one, which
    // would then stay in a heap after it was freed.
    char* larger = static_cast<char*>(std::malloc(8 << 20));
    ASSERT_NE(larger, nullptr);
    std::memset(larger, 1, 8 << 20);
    std::free(larger);
    const std::size_t before = mallinfo2().hblkhd;
    // Larger than all the heap holds free, so no free block left by earlier tests can serve it.
    const std::size_t size =
        std::max(allocatortuning::kMmapThreshold * 2, mallinfo2().fordblks + allocatortuning::kMmapThreshold);
    char* block = static_cast<char*>(std::malloc(size));
    ASSERT_NE(block, nullptr);
    EXPECT_GE(mallinfo2().hblkhd, before + size);
    std::free(block);
    EXPECT_EQ(mallinfo2().hblkhd, before);
#else
    allocatortuning::returnLargeBlocks();
#endif
}
