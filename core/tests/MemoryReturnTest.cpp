/*
 * Tests memoryreturn's TrimPolicy as a pure decision over looks, each a pair of unused bytes and
 * time, and MemoryReturn end to end by watching resident size in /proc/self/statm. In the policy
 * cases, each look either asks for a trim, after which trimmed() reports what the trim left, or it
 * does not. The cases are written in MiB and seconds for the constants the static_asserts pin. The
 * end-to-end test frees many small heap blocks and waits for the resident size to fall.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "core/MemoryReturn.h"
#include "tests/support/Sanitized.h"

namespace {

using memoryreturn::kMinTrimInterval;
using memoryreturn::kTrimAfterFreedBytes;
using memoryreturn::TrimPolicy;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1 << 20;

// One call to look; leftMiB is passed to trimmed only when trims is true.
struct Look {
    std::size_t unusedMiB;
    int atSecond;
    bool trims;
    std::size_t leftMiB;  // what the trim left, when it trims
};

struct PolicyCase {
    const char* name;
    std::vector<Look> looks;
};

TEST(MemoryReturnTest, TrimsOnceMuchIsHeldUnusedBeyondWhatTheLastTrimLeftAndNotTooOften) {
    static_assert(kTrimAfterFreedBytes == 16 * kMiB, "the cases are written for 16 MiB");
    static_assert(kMinTrimInterval == seconds(5), "and for five seconds");
    static_assert(memoryreturn::kTrimLeftoverBytes == 2 * kMiB, "and a rest of 2 MiB");
    static_assert(memoryreturn::kLeftoverTrimInterval == seconds(30), "given back after half a minute");
    // For example, "then measured from what the trim left": 60 is 40 above the starting 20 and
    // trims, leaving 30; 45 is only 15 above 30, while 46 reaches 16 and trims again. In "not
    // again within the interval", the looks at 3 s and 5 s fall within five seconds of the trim at
    // 1 s, and only the look at 6 s trims.
    const std::vector<PolicyCase> cases = {
        {"what is unused at the start is the measure",
         {{40, 0, false, 0}, {50, 1, false, 0}, {55, 2, false, 0}}},
        {"much freed at once trims", {{20, 0, false, 0}, {40, 1, true, 22}}},
        {"freed a little at a time adds up", {{20, 0, false, 0}, {28, 1, false, 0}, {36, 2, true, 25}}},
        {"then measured from what the trim left",
         {{20, 0, false, 0}, {60, 1, true, 30}, {45, 7, false, 0}, {46, 8, true, 30}}},
        {"freed memory taken up again lowers the measure",
         {{20, 0, false, 0}, {10, 1, false, 0}, {20, 2, false, 0}, {26, 3, true, 12}}},
        {"not again within the interval",
         {{20, 0, false, 0}, {60, 1, true, 40}, {80, 3, false, 0}, {80, 5, false, 0}, {80, 6, true, 20}}},
        {"a small rest goes once the last look back is half a minute old",
         {{20, 0, false, 0}, {24, 10, false, 0}, {24, 29, false, 0}, {24, 30, true, 21}, {24, 31, false, 0}}},
        {"a smaller rest stays", {{20, 0, false, 0}, {21, 40, false, 0}, {21, 80, false, 0}}},
        {"the half minute runs from the last trim",
         {{20, 0, false, 0}, {40, 1, true, 22}, {26, 20, false, 0}, {26, 31, true, 25}, {26, 70, false, 0}}},
        {"a rest the trim could not give back is not trimmed again",
         {{20, 0, false, 0}, {25, 30, true, 25}, {26, 60, false, 0}, {27, 90, true, 27}}},
    };
    for (const PolicyCase& c : cases) {
        SCOPED_TRACE(c.name);
        TrimPolicy policy;
        // Only differences between time points matter, so a zero epoch serves as the start.
        const Clock::time_point start{};
        for (const Look& look : c.looks) {
            const bool trims = policy.look(look.unusedMiB * kMiB, start + seconds(look.atSecond));
            EXPECT_EQ(trims, look.trims) << look.unusedMiB << " MiB at " << look.atSecond << " s";
            if (trims) policy.trimmed(look.leftMiB * kMiB);
        }
    }
}

// statm gives size and resident counts in pages, which are turned into KiB here; the result is -1
// when the file cannot be opened.
long residentKb() {
    long size = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return -1;
    if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2) resident = -1;
    std::fclose(statm);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Small blocks freed in the middle of a heap, with live ones left above them, stay with the
// process until the heaps are trimmed; the running thread trims them within a few looks.
TEST(MemoryReturnTest, GivesFreedBlocksInTheMiddleOfAHeapBackToTheSystem) {
    if (testsupport::kSanitized) GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks in quarantine";
    constexpr std::size_t kBlock = 2000;
    // About 96 MiB in 50331 blocks of 2000 bytes, small enough to come from the heap and not from
    // separate mappings.
    constexpr std::size_t kBlocks = (96 << 20) / kBlock;
    std::vector<char*> blocks(kBlocks);
    for (char*& block : blocks) {
        block = static_cast<char*>(std::malloc(kBlock));
        std::memset(block, 1, kBlock);
    }
    char* above = static_cast<char*>(std::malloc(kBlock));  // keeps the heap's top in use
    std::memset(above, 1, kBlock);
    const long heldKb = residentKb();
    // Constructed after the blocks are filled, so its starting measure counts them as in use and
    // the later frees count as newly unused.
    memoryreturn::MemoryReturn memoryReturn;  // its measure taken with the blocks in use
    for (char* block : blocks) std::free(block);
    // 16 << 10 KiB is 16 MiB: free alone must not shrink the resident size by that much.
    EXPECT_GT(residentKb(), heldKb - (16 << 10));  // freed, but still the process's
    const auto deadline = Clock::now() + seconds(10);
    // The loop checks every 50 ms for up to 10 s until at least 64 MiB of the 96 MiB freed has
    // left the resident size.
    while (residentKb() > heldKb - (64 << 10) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // looks again; the deadline bounds it
    }
    EXPECT_LE(residentKb(), heldKb - (64 << 10));
    // Freed only now, so the heap top stays in use until all measuring is done.
    std::free(above);
}

}  // namespace
