#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace testsupport {

// What the kernel says about a running process, read from /proc; -1 when it cannot be read.
long residentKb(pid_t pid);
int openDescriptors(pid_t pid);
// CPU time (user + system) of the process's threads whose name is `threadName`, or of the whole
// process when it is empty.
double cpuSeconds(pid_t pid, const std::string& threadName = "");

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
