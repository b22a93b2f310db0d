#pragma once

// Probes for what a crowd of clients costs a running skyloom: the crowd itself, a well-behaved
// client polling beside it, and the figures sampled meanwhile.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/SkyloomProcess.h"
#include "support/SocketMemory.h"

namespace testsupport {

// Clients of one port that each send one request and then read `bytesPerSecond` of the reply a
// second (none at all when 0), until they leave. (Whether the server closed one shows only once it
// has read all the server had sent: ask the server's side.)
class SlowReaders {
  public:
    SlowReaders(int port, const std::string& request, int count, std::size_t bytesPerSecond);
    ~SlowReaders();
    SlowReaders(const SlowReaders&) = delete;
    SlowReaders& operator=(const SlowReaders&) = delete;

    // Connections that were made and took the request.
    int connected() const;
    long long bytesRead() const;
    // From the next second on, each reads this much a second.
    void pace(std::size_t bytesPerSecond);
    // The clients that have read a whole reply (its head and the body its Content-Length gives), and
    // those the server closed before.
    int whole() const;
    int cutShort() const;
    // The fewest and the most bytes a client has read.
    std::pair<long long, long long> readRange() const;
    // Stops reading and closes every connection.
    void leave();

  private:
    // What one client has read of its reply.
    struct Reply {
        std::string head;           // until the blank line
        long long bodyLength = -1;  // from the head; -1 until it is whole
        long long read = 0;
        bool closed = false;
        bool whole() const {
            return bodyLength >= 0 && read >= static_cast<long long>(head.size()) + bodyLength;
        }
        void take(const char* bytes, std::size_t n);
    };

    void readEverySecond();

    std::vector<int> sockets;
    std::vector<Reply> replies;
    mutable std::mutex lock;
    std::condition_variable wake;
    bool leaving = false;
    std::size_t bytesPerSecond;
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
