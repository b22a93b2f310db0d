#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/SkyloomProcess.h"

namespace testsupport {

struct AttackFigures {
    long baseKb = 0;
    long peakKb = 0;
    int baseDescriptors = 0;
    int peakDescriptors = 0;
    int polls = 0;
    int unanswered = 0;
    double worstPollSeconds = 0;  // of the answered polls
};

// How a running skyloom holds up while it is attacked, watched from threads of the test's own:
// its resident memory and descriptors are sampled for their peak, and a well-behaved client
// polls "flights" on a fresh connection every `pollInterval`, from half an interval in. The
// console is kept drained meanwhile, so nothing else may read it until stop().
class AttackWatch {
  public:
    // Takes the figures at rest, before the attack.
    AttackWatch(SkyloomProcess& process, int webPort, std::chrono::milliseconds pollInterval);
    ~AttackWatch();
    AttackWatch(const AttackWatch&) = delete;
    AttackWatch& operator=(const AttackWatch&) = delete;

    void start();
    // Resident memory grown beyond the base so far, for an attack that gives up early.
    long growthKb() const { return peakKb - base.baseKb; }
    AttackFigures stop();

  private:
    void sample();
    void poll();

    SkyloomProcess& process;
    const int webPort;
    const std::chrono::milliseconds pollInterval;
    AttackFigures base;
    std::atomic<long> peakKb{0};
    int peakDescriptors = 0;
    int polls = 0;
    int unanswered = 0;
    double worstPollSeconds = 0;
    std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    std::vector<std::thread> threads;
};

// The page's aircraft list on a fresh connection: seconds until it was answered, -1 when it was not.
double pollFlights(int webPort);
// The Vadez-E table on a fresh connection, answered within `within`.
bool tableServed(int globesPort, std::chrono::milliseconds within);

}  // namespace testsupport
