#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The real skyloom binary as a child process, its console log going to a file, and what
// /proc tells about it: CPU time of all its threads and its resident memory.
class SkyloomChild {
  public:
    using Clock = std::chrono::steady_clock;

    SkyloomChild(const std::string& binary, const std::vector<std::string>& args, std::string logPath);
    ~SkyloomChild();
    SkyloomChild(const SkyloomChild&) = delete;
    SkyloomChild& operator=(const SkyloomChild&) = delete;

    pid_t pid() const { return child; }
    const std::string& logPath() const { return log; }

    // Lines of the log holding `text`.
    int countInLog(const std::string& text) const;
    // Waits until `count` log lines hold `text`; false when the time is up or the child died.
    bool waitForLog(const std::string& text, int count, std::chrono::milliseconds timeout) const;
    bool alive() const;

    // CPU time of the process so far, in microseconds: user and system apart.
    struct CpuTime {
        int64_t user = 0;
        int64_t system = 0;
        int64_t total() const { return user + system; }
    };
    CpuTime cpuTime() const;
    // User plus system time of the process so far, in microseconds.
    int64_t cpuMicros() const { return cpuTime().total(); }
    // A "Vm..." line of /proc/<pid>/status in KiB (VmHWM: peak resident, VmRSS: resident now).
    long statusKb(const char* field) const;
    // Waits until the CPU time has stopped growing for `quiet`; returns when it last grew.
    Clock::time_point waitIdle(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) const;

    // SIGTERM, then SIGKILL if it has not ended in time; returns the exit status (-1 when killed).
    int stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  private:
    std::string log;
    pid_t child = -1;
    bool exited = false;
};
