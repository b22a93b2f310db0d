#pragma once

// Process-wide settings of the C allocator, made once at start-up before any thread starts.
namespace allocatortuning {

// Lets every freed small block join its free neighbours at once instead of waiting in a
// per-size list. Large replies are trees of tens of thousands of small blocks, freed after
// every reply: kept in those lists, the next tree would be built from blocks scattered in
// reverse order, and walking it would miss the cache at almost every node. Returns false when
// the allocator does not take the setting (as under a sanitizer's allocator).
bool coalesceFreedBlocks();

}  // namespace allocatortuning
