/*
 * Reads the CPU time of one process's threads from Linux /proc. Each thread has a directory under
 * /proc/<pid>/task whose schedstat starts with the nanoseconds it spent running. forEachThread
 * walks those directories and calls a visitor, and stops as soon as the visitor returns false.
 * processNanos sums the times, the map overload collects them per thread, and findThread stops at
 * the first match.
 */
#include "ThreadClock.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>

namespace {

// Returns an empty string when the file can't be opened, so runNanos reads a thread that has
// exited as 0.
std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The first field of schedstat is the time spent running.
int64_t runNanos(const std::string& taskDir) {
    const std::string line = firstLine(taskDir + "/schedstat");
    return line.empty() ? 0 : std::strtoll(line.c_str(), nullptr, 10);
}

template <typename Visit>
void forEachThread(pid_t pid, Visit visit) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
        // Skips the "." and ".." entries.
        if (entry->d_name[0] == '.') continue;
        if (!visit(static_cast<pid_t>(std::atoi(entry->d_name)), tasks + "/" + entry->d_name)) break;
    }
    closedir(dir);
}

}  // namespace

int64_t ThreadClock::processNanos() const {
    int64_t total = 0;
    forEachThread(pid, [&total](pid_t, const std::string& dir) {
        total += runNanos(dir);
        return true;
    });
    return total;
}

int64_t ThreadClock::threadNanos(pid_t tid) const {
    return runNanos("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid));
}

pid_t ThreadClock::findThread(const std::string& name) const {
    pid_t found = -1;
    forEachThread(pid, [&](pid_t tid, const std::string& dir) {
        // getline strips the newline from comm, so name must match exactly.
        if (firstLine(dir + "/comm") != name) return true;
        found = tid;
        return false;
    });
    return found;
}

std::map<pid_t, int64_t> ThreadClock::threadNanos() const {
    std::map<pid_t, int64_t> times;
    forEachThread(pid, [&times](pid_t tid, const std::string& dir) {
        times[tid] = runNanos(dir);
        return true;
    });
    return times;
}
