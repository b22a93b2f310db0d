#include "core/AllocatorTuning.h"

#include <malloc.h>

namespace allocatortuning {

bool coalesceFreedBlocks() {
    return mallopt(M_MXFAST, 0) == 1;
}

}  // namespace allocatortuning
