#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

// CPU time of another process's threads in nanoseconds, from /proc/<pid>/task/*/schedstat
// (exact, unlike the clock ticks of /proc/<pid>/stat).
class ThreadClock {
  public:
    explicit ThreadClock(pid_t pid) : pid(pid) {}

    // All threads together.
    int64_t processNanos() const;
    // One thread; 0 once it is gone.
    int64_t threadNanos(pid_t tid) const;
    // The first thread named `name`, or -1.
    pid_t findThread(const std::string& name) const;
    // Every thread's CPU time.
    std::map<pid_t, int64_t> threadNanos() const;

  private:
    pid_t pid;
};
