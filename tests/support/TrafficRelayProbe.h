#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/FeedPeers.h"
#include "support/SkyloomProcess.h"

namespace testsupport {

// The frames of one Beast input of a running skyloom that also relays other traffic (a simulator
// feeding the same hub): a receiver sends distinct frames of one address at a steady pace, a client
// of the Beast output picks that address's frames out of everything it reads, and at the end every
// frame sent must have come out, byte for byte and in order.
class TrafficRelayProbe {
  public:
    TrafficRelayProbe() = default;
    ~TrafficRelayProbe();
    TrafficRelayProbe(const TrafficRelayProbe&) = delete;
    TrafficRelayProbe& operator=(const TrafficRelayProbe&) = delete;

    // Connects both ends, sends the address's first frames until the filter trusts it and one comes
    // out, then sends a frame every `pace`. False when any of it failed.
    bool start(SkyloomProcess& relay, int inPort, int beastOutPort,
               std::chrono::milliseconds pace = std::chrono::milliseconds(5));
    // Stops sending and waits for the last frame; true when every frame sent came out.
    bool finish(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    uint32_t framesSent() const { return sent.load(); }
    // Of them, those that came out in order so far.
    uint32_t framesReceived() const;

  private:
    void sendFrames(std::chrono::milliseconds pace);
    void readFrames();
    bool waitForOurs(std::size_t count, std::chrono::milliseconds timeout) const;

    TcpPeer receiver;
    TcpPeer output;
    std::thread sender;
    std::thread reader;
    std::atomic<bool> stopSending{false};
    std::atomic<bool> stopReading{false};
    std::atomic<bool> sendFailed{false};
    std::atomic<uint32_t> sent{0};
    mutable std::mutex lock;
    mutable std::condition_variable arrived;
    std::vector<std::string> ours;  // frame bytes (without the Beast envelope) of the probe's address
};

}  // namespace testsupport
