#pragma once

// Probes for what a crowd of clients costs a running skyloom: the crowd itself, a well-behaved
// client polling beside it, and the figures sampled meanwhile.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/SkyloomProcess.h"
#include "support/SocketMemory.h"

namespace testsupport {

// Clients of one port that each send one request and then read `bytesPerSecond` of the reply a
// second, until they leave. (Whether the server closed one shows only once it has read all the
// server had sent: ask the server's side.)
class SlowReaders {
  public:
    SlowReaders(int port, const std::string& request, int count, std::size_t bytesPerSecond);
    ~SlowReaders();
    SlowReaders(const SlowReaders&) = delete;
    SlowReaders& operator=(const SlowReaders&) = delete;

    // Connections that were made and took the request.
    int connected() const;
    long long bytesRead() const;
    // Stops reading and closes every connection.
    void leave();

  private:
    void readEverySecond(std::size_t bytesPerSecond);

    std::vector<int> sockets;
    std::vector<bool> closed;
    mutable std::mutex lock;
    std::condition_variable wake;
    bool leaving = false;
    long long read = 0;
    std::thread reader;
};

// A well-behaved client that asks for the page's aircraft list on a fresh connection every
// interval until stopped.
class FreshPolls {
  public:
    FreshPolls(int webPort, std::chrono::milliseconds interval);
    ~FreshPolls();
    FreshPolls(const FreshPolls&) = delete;
    FreshPolls& operator=(const FreshPolls&) = delete;

    struct Summary {
        int polls = 0;
        int withinSecond = 0;
        int unanswered = 0;
        double worstSeconds = 0;  // of the answered ones
    };
    Summary stop();

  private:
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    std::vector<double> seconds;  // per poll, -1 when not answered
    std::thread poller;
};

// What a running skyloom holds: its resident memory, the kernel's TCP memory, and what waits in
// the kernel on the connections of one of its ports.
struct HeldFigures {
    long residentKb = 0;
    long kernelKb = 0;
    PortQueues queues;
};
HeldFigures heldNow(const SkyloomProcess& process, int port);

// The peaks of those figures, sampled every 50 ms from construction to stop(). It reads the
// process's console meanwhile (so nothing else may until stop()), which keeps the process from
// blocking on a full pipe.
class PeakSampler {
  public:
    PeakSampler(SkyloomProcess& process, int port);
    ~PeakSampler();
    PeakSampler(const PeakSampler&) = delete;
    PeakSampler& operator=(const PeakSampler&) = delete;
    HeldFigures stop();

  private:
    SkyloomProcess& process;
    const int port;
    std::mutex lock;
    bool stopping = false;
    HeldFigures peak;
    std::thread sampler;
};

}  // namespace testsupport
