#pragma once

#include <cstddef>
#include <cstdint>

#include "core/model/BeastFraming.h"

class DemuxContext;

// Beast part of the demultiplexer: builds a message of every frame the reader cuts out of the
// stream, and tells multilateration results apart.
class ModesBeastDemultiplexor {
  public:
    explicit ModesBeastDemultiplexor(DemuxContext& context);

    // Returns the number of frames completed (and handed on) in this chunk.
    int feed(const uint8_t* bytes, std::size_t count);
    // Takes one byte; true when it completed a frame.
    bool put(uint8_t byte);
    // Forgets a partial frame and hunts for the next frame start.
    void reset() { reader.reset(); }

  private:
    // What the reader reports, handed back to this part.
    struct Sink {
        ModesBeastDemultiplexor& part;
        void frame(const uint8_t* bytes, uint32_t length) { part.handOn(bytes, length); }
        void notAType() { part.logNotAType(); }
    };

    void handOn(const uint8_t* frame, uint32_t length);
    void logNotAType();
    static bool isMlat(const uint8_t* frame, uint32_t length);

    DemuxContext& context;
    BeastFrameReader reader;
};
