#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

// What the kernel says about a running process, read from /proc; -1 when it cannot be read.
long residentKb(pid_t pid);
int openDescriptors(pid_t pid);
// CPU time (user + system) of the process's threads whose name is `threadName`, or of the whole
// process when it is empty.
double cpuSeconds(pid_t pid, const std::string& threadName = "");

}  // namespace testsupport
