#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "BeastTraffic.h"
#include "OutputClients.h"

// A receiver feeding the relay's TCP input from memory.
class FrameSender {
  public:
    explicit FrameSender(int fd) : fd(fd) {}
    ~FrameSender();
    FrameSender(const FrameSender&) = delete;
    FrameSender& operator=(const FrameSender&) = delete;

    // Writes the bytes `repeats` times in large writes, as fast as the relay takes them.
    bool sendUnpaced(const std::string& bytes, int repeats = 1);
    // Writes frame after frame at `rate` frames per second, in a batch every tick, and stamps
    // each frame's send time. Gives up when it falls far behind (the relay is not keeping up).
    // Returns the number of frames sent.
    std::size_t sendPaced(const BeastStream& stream, double rate, SendTimes& sendTimes);

  private:
    int fd;
};
