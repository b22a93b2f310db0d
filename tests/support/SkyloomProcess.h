#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

// The real skyloom binary (or another program) as a child process, its stdout and stderr captured in one pipe.
class SkyloomProcess {
public:
    // Starts skyloom, or another program of the project when `executable` is given.
    explicit SkyloomProcess(const std::vector<std::string>& args, const char* executable = SKYLOOM_EXECUTABLE);
    ~SkyloomProcess();
    SkyloomProcess(const SkyloomProcess&) = delete;
    SkyloomProcess& operator=(const SkyloomProcess&) = delete;

    // Reads output until `text` has appeared or the time is up; true when it appeared.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void signal(int signo);
    // Waits for the exit and returns the status (-1 on time-out, after which the process is killed).
    int waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Everything read so far.
    const std::string& output() const { return captured; }
    // Its last few thousand bytes, for a failure message.
    std::string tail() const;
    pid_t pid() const { return child; }

private:
    bool readSome(std::chrono::milliseconds timeout);

    pid_t child = -1;
    int outFd = -1;
    bool exited = false;
    int status = -1;
    std::string captured;
};

// Runs skyloom to completion with the given arguments; returns the exit status and output.
int runSkyloom(const std::vector<std::string>& args, std::string& output,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A port free for TCP and UDP a moment ago, outside the ephemeral range.
int freeTcpPort();

// Lines of `text` that contain `needle`.
int countLines(const std::string& text, const std::string& needle);

}  // namespace testsupport
