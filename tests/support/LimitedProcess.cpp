#include "support/LimitedProcess.h"

#include <sys/resource.h>

#include <algorithm>

namespace testsupport {

std::unique_ptr<SkyloomProcess> startWithDescriptorLimit(const std::vector<std::string>& args, int limit) {
    // The shell sets both limits and then becomes skyloom, which keeps the shell's process id.
    std::vector<std::string> shellArgs = {
        "-c", "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\"", SKYLOOM_EXECUTABLE};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return std::make_unique<SkyloomProcess>(shellArgs, "/bin/sh");
}

void raiseOwnDescriptorLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace testsupport
