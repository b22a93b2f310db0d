/*
 * Sets glibc allocator options through mallopt, which returns 1 when it accepts an option.
 */
#include "core/AllocatorTuning.h"

#include <malloc.h>

namespace allocatortuning {

bool coalesceFreedBlocks() {
    return mallopt(M_MXFAST, 0) == 1;
}

bool returnLargeBlocks() {
    const bool mmap = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThreshold)) == 1;
    const bool trim = mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimThreshold)) == 1;
    return mmap && trim;
}

}  // namespace allocatortuning
