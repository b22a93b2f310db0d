/*
 * Reads a process's figures from /proc: resident memory and its peak from status, open descriptors
 * by counting fd entries, and CPU ticks from stat, either for the whole process or for threads
 * picked by name. CpuShare keeps a starting CPU time and wall time and divides the growth of one
 * by the other. waitForRest polls the descriptor count and then resident memory, reading the
 * process's console at each check.
 */
#include "support/ProcessProbe.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>

#include "support/SkyloomProcess.h"
#include "support/WaitUntil.h"

namespace testsupport {
namespace {

// Memory that other threads free after the last connection closed shows within this.
constexpr std::chrono::milliseconds kMemorySample(100);

std::string procPath(pid_t pid) {
    return "/proc/" + std::to_string(pid);
}

// User plus system ticks from a stat line; the name in parentheses may itself hold blanks.
long statTicks(const std::string& stat) {
    // The last ')' ends the name even when the name holds one itself; +2 skips it and the blank
    // after it.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    long user = 0, system = 0;
    if (!(fields >> user >> system)) return -1;
    return user + system;
}

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

namespace {

long statusKb(pid_t pid, const std::string& field) {
    std::ifstream in(procPath(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // Matches the field name as a prefix; stol skips the blanks and stops at " kB", so "VmRSS:
        // 12345 kB" gives 12345.
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    }
    return -1;
}

}  // namespace

long residentKb(pid_t pid) {
    return statusKb(pid, "VmRSS:");
}

long peakResidentKb(pid_t pid) {
    return statusKb(pid, "VmHWM:");
}

bool resetPeakResident(pid_t pid) {
    std::ofstream out(procPath(pid) + "/clear_refs");
    // The write to clear_refs is how the peak is reset. A refused write leaves the stream failed,
    // and that gives false.
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

int openDescriptors(pid_t pid) {
    DIR* dir = opendir((procPath(pid) + "/fd").c_str());
    if (!dir) return -1;
    int count = 0;
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
    return count;
}

double cpuSeconds(pid_t pid, const std::string& threadName) {
    // Divides ticks by clock ticks per second: 250 ticks at 100 a second is 2.5 s.
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    if (threadName.empty()) {
        const long ticks = statTicks(firstLine(procPath(pid) + "/stat"));
        return ticks < 0 ? -1 : ticks / tick;
    }
    DIR* dir = opendir((procPath(pid) + "/task").c_str());
    if (!dir) return -1;
    long ticks = 0;
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string task = procPath(pid) + "/task/" + entry->d_name;
        // Every task whose comm matches adds to the sum, so threads sharing one name count
        // together; if none matches, the result is -1.
        if (firstLine(task + "/comm") != threadName) continue;
        const long t = statTicks(firstLine(task + "/stat"));
        if (t >= 0) ticks += t, found = true;
    }
    closedir(dir);
    return found ? ticks / tick : -1;
}

CpuShare::CpuShare(pid_t pid, const std::string& threadName)
    : pid(pid),
      threadName(threadName),
      startSeconds(cpuSeconds(pid, threadName)),
      startedAt(std::chrono::steady_clock::now()) {}

double CpuShare::share() const {
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
    // A core fully busy over the whole span gives 1, and two busy threads give about 2.
    return (cpuSeconds(pid, threadName) - startSeconds) / wall;
}

bool waitForRest(SkyloomProcess& process, int descriptors, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const std::string nothing(1, '\0');
    // The 1 ms wait for a one-NUL pattern reads the console at each check, so the process cannot
    // block writing to it.
    const bool closed = waitUntil(
        [&] {
            process.waitForOutput(nothing, std::chrono::milliseconds(1));
            return openDescriptors(process.pid()) <= descriptors;
        },
        limit);
    if (!closed) return false;
    // LONG_MAX means the first sample never counts as stopped. After that, the wait ends at the
    // first check whose memory is no lower than at the check before.
    long last = LONG_MAX;
    return waitUntil(
        [&] {
            process.waitForOutput(nothing, std::chrono::milliseconds(1));
            const long now = residentKb(process.pid());
            const bool stopped = now >= last;
            last = now;
            return stopped;
        },
        deadline - std::chrono::steady_clock::now(), kMemorySample);
}

}  // namespace testsupport
