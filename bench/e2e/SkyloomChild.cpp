/*
 * Starts the binary as a child process with its stdout and stderr written to a truncated log file,
 * then answers questions about it from that log and its /proc entries. Each query rereads the
 * whole file, so waitForLog and waitIdle poll every 10 ms until a condition holds or their
 * deadline passes. stop sends SIGTERM, escalates to SIGKILL after the timeout, and sets exited,
 * which the destructor checks before stopping.
 */
#include "SkyloomChild.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

// A clean stop takes well under this; more means the child hangs.
constexpr std::chrono::milliseconds kPollInterval(10);

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace

SkyloomChild::SkyloomChild(const std::string& binary, const std::vector<std::string>& args,
                           std::string logPath)
    : log(std::move(logPath)) {
    // O_CLOEXEC keeps this descriptor out of the new program; the dup2 copies on stdout and stderr
    // lack the flag, so they survive execv.
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) throw std::runtime_error("cannot create " + log);
    child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(binary.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        // Reached only when execv failed; _exit skips the stdio buffers and exit handlers copied
        // from the parent.
        _exit(127);
    }
    // The child's copies keep the log open; the parent needs none.
    close(out);
}

SkyloomChild::~SkyloomChild() {
    if (!exited) stop();
}

int SkyloomChild::countInLog(const std::string& text) const {
    std::istringstream in(readFile(log));
    std::string line;
    int count = 0;
    while (std::getline(in, line)) count += line.find(text) != std::string::npos;
    return count;
}

bool SkyloomChild::waitForLog(const std::string& text, int count, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    while (countInLog(text) < count) {
        // A dead child can write no more, so waiting ends at once.
        if (Clock::now() > deadline || !alive()) return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

bool SkyloomChild::alive() const {
    return !exited && waitpid(child, nullptr, WNOHANG) == 0;
}

SkyloomChild::CpuTime SkyloomChild::cpuTime() const {
    const std::string stat = readFile("/proc/" + std::to_string(child) + "/stat");
    // The command name may hold blanks; the fields after it are fixed.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return {};
    // Skipping ") " makes the first field read field 3, the process state.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        // Fields 14 and 15 are user and system time in clock ticks: 250 ticks at 100 a second give
        // 2,500,000 microseconds.
        if (index == 14) utime = std::stoll(field);
        if (index == 15) {
            stime = std::stoll(field);
            break;
        }
    }
    const long ticks = sysconf(_SC_CLK_TCK);
    return CpuTime{utime * 1000000 / ticks, stime * 1000000 / ticks};
}

long SkyloomChild::statusKb(const char* field) const {
    std::istringstream in(readFile("/proc/" + std::to_string(child) + "/status"));
    std::string line;
    const std::size_t fieldLength = strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, fieldLength, field) == 0 && line.size() > fieldLength &&
            line[fieldLength] == ':') {
            // stol skips the blanks and stops at " kB": "VmHWM:   10240 kB" gives 10240; a field
            // not found gives 0.
            return std::stol(line.substr(fieldLength + 1));
        }
    }
    return 0;
}

SkyloomChild::Clock::time_point SkyloomChild::waitIdle(std::chrono::milliseconds quiet,
                                                       std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    int64_t last = cpuMicros();
    auto lastGrowth = Clock::now();
    while (Clock::now() - lastGrowth < quiet && Clock::now() < deadline) {
        std::this_thread::sleep_for(kPollInterval);
        const int64_t now = cpuMicros();
        if (now != last) {
            last = now;
            lastGrowth = Clock::now();
        }
    }
    // The time of the last growth, not of the return, marks when the work ended.
    return lastGrowth;
}

int SkyloomChild::stop(std::chrono::milliseconds timeout) {
    if (exited) return -1;
    kill(child, SIGTERM);
    const auto deadline = Clock::now() + timeout;
    int raw = 0;
    while (waitpid(child, &raw, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            exited = true;
            return -1;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    exited = true;
    // A child ended by a signal reads as 128 plus its number, as in a shell.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}
