/*
 * Wraps a forked child whose stdout and stderr share one pipe, appending everything read into one
 * string that waits and failure messages search. Reads happen only inside waitForOutput and
 * waitExit, through the poll-bounded readSome, so output is collected only while a caller waits.
 * waitExit also drains the pipe after the child exits. The destructor kills and reaps a child that
 * was never seen to exit.
 */
#include "support/SkyloomProcess.h"

#include "feeds/tests/NetTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Enough of the output to show what went wrong, little enough to read in a failure message.
constexpr std::size_t kTailBytes = 3000;

}  // namespace

SkyloomProcess::SkyloomProcess(const std::vector<std::string>& args, const char* executable) {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of programs that are exec'd later. The dup2 copies in the
    // child don't carry the flag, so stdout and stderr survive execv.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(executable));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(executable, argv.data());
        _exit(127);
    }
    // The parent closes its write end so that read returns 0 once every writer of the pipe has
    // closed it.
    close(fds[1]);
    outFd = fds[0];
}

SkyloomProcess::~SkyloomProcess() {
    if (!exited && child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    if (outFd >= 0) close(outFd);
}

bool SkyloomProcess::readSome(std::chrono::milliseconds timeout) {
    pollfd p{outFd, POLLIN, 0};
    // poll returns 0 on time-out and a negative value on error; both count as nothing read.
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(outFd, buffer, sizeof buffer);
    if (n <= 0) return false;
    captured.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool SkyloomProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (captured.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        // A failed read ends the wait only once the process is known to have exited. Until then it
        // is just a quiet slice of at most 100 ms before the next check.
        if (!readSome(std::min(left, std::chrono::milliseconds(100))) && exited) return false;
    }
    return true;
}

void SkyloomProcess::signal(int signo) {
    if (!exited) kill(child, signo);
}

std::string SkyloomProcess::tail() const {
    // When the output is shorter than kTailBytes the start is 0 and the whole output is returned.
    return captured.substr(captured.size() - std::min(captured.size(), kTailBytes));
}

int SkyloomProcess::waitExit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!exited) {
        int raw = 0;
        const pid_t done = waitpid(child, &raw, WNOHANG);
        if (done == child) {
            exited = true;
            // A death by signal maps to 128 plus the signal number, e.g. SIGKILL (9) gives 137.
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            break;
        }
        if (Clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            exited = true;
            return -1;
        }
        // Reading while waiting keeps the pipe from filling up, which would block the child's
        // writes and could stop it from exiting.
        readSome(std::chrono::milliseconds(20));
    }
    // After the exit, anything still buffered in the pipe is drained. This stops at end of file or
    // after 50 ms with nothing to read.
    while (readSome(std::chrono::milliseconds(50))) {
    }
    return status;
}

int runSkyloom(const std::vector<std::string>& args, std::string& output, std::chrono::milliseconds timeout) {
    SkyloomProcess process(args);
    const int status = process.waitExit(timeout);
    output = process.output();
    return status;
}

int freeTcpPort() { return nettest::freePort(); }

int countLines(const std::string& text, const std::string& needle) {
    std::istringstream in(text);
    std::string line;
    // Each line adds one when it contains the needle, so several occurrences in one line count
    // once.
    int count = 0;
    while (std::getline(in, line)) count += line.find(needle) != std::string::npos;
    return count;
}

}  // namespace testsupport
