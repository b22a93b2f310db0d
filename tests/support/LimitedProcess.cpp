#include "support/LimitedProcess.h"

namespace testsupport {

std::unique_ptr<SkyloomProcess> startWithDescriptorLimit(const std::vector<std::string>& args, int limit) {
    // The shell sets both limits and then becomes skyloom, which keeps the shell's process id.
    std::vector<std::string> shellArgs = {
        "-c", "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\"", SKYLOOM_EXECUTABLE};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return std::make_unique<SkyloomProcess>(shellArgs, "/bin/sh");
}

}  // namespace testsupport
