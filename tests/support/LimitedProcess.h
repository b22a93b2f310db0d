#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/SkyloomProcess.h"

namespace testsupport {

// Starts skyloom with its descriptor limit, soft and hard, set to `limit`: the program cannot
// raise it, as it would a soft limit alone.
std::unique_ptr<SkyloomProcess> startWithDescriptorLimit(const std::vector<std::string>& args, int limit);

// Raises this process's own soft limit, so that it can hold a crowd of attacking sockets.
void raiseOwnDescriptorLimit();

}  // namespace testsupport
