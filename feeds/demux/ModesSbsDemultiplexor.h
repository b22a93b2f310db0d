#pragma once

#include <cstddef>
#include <cstdint>

#include "core/ThrottledError.h"

class DemuxContext;

// SBS binary part of the demultiplexer: packets framed by DLE STX ... DLE ETX with a
// CRC-16 after them, every DLE inside written twice.
class ModesSbsDemultiplexor {
  public:
    // Real packets hold at most 19 bytes; a stream that never ends one is cut here.
    static constexpr std::size_t kPacketCapacity = 1024;

    ModesSbsDemultiplexor(DemuxContext& context, ThrottledError::Now clock);

    // Returns the number of packets completed in this chunk, counted before their CRC is tested.
    int feed(const uint8_t* bytes, std::size_t count);
    // Takes one byte; true when it completed a packet.
    bool put(uint8_t byte);
    // Forgets a partial packet and hunts for the next DLE.
    void reset() {
        framing = HUNT;
        length = 0;
    }

    // Checks the packet just completed and hands its frame on.
    void handlePacket();

    // Writes the count of endless packets left out once its interval is over; cheap while none is owed.
    void flushLines() { tooBigMessage.flush(); }

  private:
    enum Framing {
        HUNT = 0,
        AFTER_DLE = 1,
        FIRST_BYTE = 2,
        PAYLOAD = 3,
        PAYLOAD_DLE = 4,
        CRC_HIGH = 5,
        CRC_HIGH_ESCAPED = 6,
        CRC_LOW = 7,
        CRC_LOW_ESCAPED = 8,
    };

    bool complete();

    DemuxContext& context;
    // A peer can send one endless packet after another: a few ERROR lines a second tell of them all.
    ThrottledError tooBigMessage;
    uint8_t packet[kPacketCapacity];
    std::size_t length = 0;
    int framing = HUNT;
    uint16_t crc = 0;
};
