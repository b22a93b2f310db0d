#pragma once

#include <cstddef>
#include <cstdint>

class DemuxContext;

// Beast part of the demultiplexer: frames start with 0x1a and a type byte; inside a frame
// a 0x1a byte is sent twice.
class ModesBeastDemultiplexor {
  public:
    // The longest frame is 23 bytes once its escapes are removed.
    static constexpr std::size_t kFrameCapacity = 128;

    explicit ModesBeastDemultiplexor(DemuxContext& context);

    // Returns the number of frames completed (and handed on) in this chunk.
    int feed(const uint8_t* bytes, std::size_t count);
    // Takes one byte; true when it completed a frame.
    bool put(uint8_t byte);
    // Forgets a partial frame and hunts for the next 0x1a.
    void reset() { framing = HUNT; }

  private:
    enum Framing { HUNT = 0, IN_FRAME = 1, TYPE_EXPECTED = 2, ESCAPE = 3 };

    bool append(uint8_t byte);
    void handOn();
    bool isMlat() const;

    DemuxContext& context;
    uint8_t frame[kFrameCapacity];
    uint32_t length = 0;
    uint32_t expected = 0;
    int framing = HUNT;
};
