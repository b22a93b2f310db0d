#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BeastTraffic.h"

// Send times of stamped frames, by stamp, in steady-clock nanoseconds.
using SendTimes = std::vector<std::atomic<int64_t>>;

int64_t steadyNanos();

// Clients of the relay's output ports, read by one thread. The first Beast client added is
// the probe: its frames are matched by stamp with their send times for the latency.
class OutputClients {
  public:
    enum Kind { BEAST, TEXT, SILENT };

    ~OutputClients();

    // Connects `count` clients; false when one could not connect.
    bool add(int port, int count, Kind kind);
    // Starts reading every non-silent client.
    void start(const SendTimes* sendTimes);
    // Waits until the probe has seen `frames` stamped frames or the time is up.
    bool waitForProbe(std::size_t frames, std::chrono::milliseconds timeout) const;
    void stop();

    struct Probe {
        std::size_t frames = 0;          // stamped frames seen
        std::size_t missing = 0;         // stamps skipped
        std::size_t disordered = 0;      // stamps seen again or out of order
        int64_t lastArrival = 0;         // steady-clock nanoseconds
        std::vector<int64_t> latencies;  // nanoseconds, one per matched frame
    };
    // After stop(): the probe's findings.
    const Probe& probe() const { return found; }
    // After stop(): bytes read by each client of a port, and how many were closed by the relay.
    std::vector<uint64_t> bytesOf(int port) const;
    int closedCount() const;

  private:
    struct Client {
        int fd = -1;
        int port = 0;
        Kind kind = TEXT;
        uint64_t bytes = 0;
        bool closed = false;
    };

    void readLoop();
    void onProbeStamp(uint64_t stamp, int64_t now);

    std::vector<Client> clients;
    int probeIndex = -1;
    const SendTimes* sendTimes = nullptr;
    BeastStampReader reader;
    uint64_t nextStamp = 0;
    Probe found;
    std::atomic<std::size_t> probeFrames{0};
    std::atomic<bool> running{false};
    std::thread thread;
};
