#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// What the fresh polls of one phase came to.
struct PollSummary {
    int polls = 0;
    int unanswered = 0;
    int withinOneSecond = 0;
    int withinTwoSeconds = 0;
    double medianSeconds = 0;
    double p95Seconds = 0;
    double worstSeconds = 0;

    // "N polls: M % within 1 s, ..." for a printed line.
    std::string text() const;
};

// A well-behaved client that asks for the whole aircraft list on a fresh connection every
// `interval` from its own thread, as a page that opens does, and keeps how long each took.
class PollRecorder {
  public:
    PollRecorder(int webPort, std::chrono::milliseconds interval);
    ~PollRecorder();
    PollRecorder(const PollRecorder&) = delete;
    PollRecorder& operator=(const PollRecorder&) = delete;

    void start();
    PollSummary stop();

  private:
    void run();

    const int webPort;
    const std::chrono::milliseconds interval;
    std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    std::vector<double> seconds;  // per poll; -1 when it was not answered
    std::thread thread;
};

}  // namespace testsupport
