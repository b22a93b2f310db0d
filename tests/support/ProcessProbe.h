#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace testsupport {

class SkyloomProcess;

// What the kernel says about a running process, read from /proc; -1 when it cannot be read.
long residentKb(pid_t pid);
// The most the process has held resident since it started, or since resetPeakResident, which
// makes that the present figure (false when the kernel refused).
long peakResidentKb(pid_t pid);
bool resetPeakResident(pid_t pid);
int openDescriptors(pid_t pid);
// CPU time (user + system) of the process's threads whose name is `threadName`, or of the whole
// process when it is empty.
double cpuSeconds(pid_t pid, const std::string& threadName = "");

// Waits until the process holds at most `descriptors` descriptors (the connections a burst of
// clients opened are closed on its side), then until its resident memory stops falling; false
// when that did not come within `limit`. Its console is read meanwhile, so it cannot block on it.
bool waitForRest(SkyloomProcess& process, int descriptors,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));

// The CPU time cpuSeconds() counts, from when this was made, as a share of one core over the
// same wall time.
class CpuShare {
  public:
    explicit CpuShare(pid_t pid, const std::string& threadName = "");
    double share() const;

  private:
    pid_t pid;
    std::string threadName;
    double startSeconds;
    std::chrono::steady_clock::time_point startedAt;
};

}  // namespace testsupport
