#pragma once

#include <cstddef>

// Process-wide settings of the C allocator, made once at start-up before any thread starts.
namespace allocatortuning {

// Blocks of this size and more come straight from the kernel and go back to it when freed.
constexpr std::size_t kMmapThreshold = 1 << 20;
// A heap's free top beyond this is given back to the kernel. The heaps of the reply workers and
// of the web thread give back nothing else (a trim reaches only the free blocks below a top), so
// each would otherwise hold up to this much of a large reply for good.
constexpr std::size_t kTrimThreshold = kMmapThreshold;

// Lets every freed small block join its free neighbours at once instead of waiting in a
// per-size list. Large replies are trees of tens of thousands of small blocks, freed after
// every reply: kept in those lists, the next tree would be built from blocks scattered in
// reverse order, and walking it would miss the cache at almost every node. Returns false when
// the allocator does not take the setting (as under a sanitizer's allocator).
bool coalesceFreedBlocks();

// Fixes the two thresholds above. Left to itself, glibc raises both to the largest block freed
// so far: after a few outside replies of several MiB, blocks that large were kept in the heaps
// and the process held tens of MiB it no longer used. Returns false when the allocator does
// not take the settings.
bool returnLargeBlocks();

}  // namespace allocatortuning
