#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "support/FeedPeers.h"
#include "support/SkyloomProcess.h"

namespace testsupport {

// Beast frames through a running skyloom while something else goes on: a receiver sends distinct
// frames of one address at a steady pace into the Beast input, a client of the Beast output reads
// them back, and at the end every frame must have come out, byte for byte and in order.
class RelayProbe {
  public:
    // What the Beast output carries besides the probe's frames.
    enum class Traffic {
        ProbeOnly,  // nothing: the whole stream is compared, Beast envelopes and all
        Mixed,      // other feeds' frames too: the probe's address's frames are picked out of them
    };

    explicit RelayProbe(Traffic traffic = Traffic::ProbeOnly) : traffic(traffic) {}
    ~RelayProbe();
    RelayProbe(const RelayProbe&) = delete;
    RelayProbe& operator=(const RelayProbe&) = delete;

    // Connects both ends once skyloom has taken the output client and sends the address's first
    // frames, until the filter trusts it and lets one out. False when any of it failed.
    bool connect(SkyloomProcess& relay, int inPort, int beastOutPort);
    // Sends a frame every `pace` from now on.
    void start(std::chrono::milliseconds pace = std::chrono::milliseconds(5));
    bool start(SkyloomProcess& relay, int inPort, int beastOutPort,
               std::chrono::milliseconds pace = std::chrono::milliseconds(5));
    // Stops sending and waits for the last frame; true when every frame sent came out.
    bool finish(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Frames sent since start().
    uint32_t framesSent() const { return sent.load(); }
    // Of them, those that came out in order so far.
    uint32_t framesReceived() const;

  private:
    void sendFrames(std::chrono::milliseconds pace);
    void readFrames();
    // Frame n as it stands among what is kept of the output.
    std::string expected(uint32_t n) const;
    bool waitForOurs(std::size_t bytes, std::chrono::milliseconds timeout) const;

    const Traffic traffic;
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
    std::string ours;  // what came out of the probe's frames, in order
};

}  // namespace testsupport
