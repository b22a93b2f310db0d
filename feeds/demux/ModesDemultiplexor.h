#pragma once

#include <cstddef>
#include <cstdint>

#include "core/CoverageEstimator.h"
#include "core/ThrottledError.h"
#include "feeds/demux/DemuxContext.h"
#include "feeds/demux/ModesAsciiDemultiplexor.h"
#include "feeds/demux/ModesBeastDemultiplexor.h"
#include "feeds/demux/ModesSbsDemultiplexor.h"

// One per input session: recognises from the bytes themselves whether the receiver sends
// text lines (AVR, AVR-mlat, SBS "MSG"/"MLAT"), Beast frames or SBS binary packets, cuts the
// stream into units and hands one ModesMessage per unit to the sink as soon as it is complete.
//
// The outcome does not depend on how the stream is cut into reads: every byte is looked at
// once, in order, and all partial state (line, frame, packet) carries over to the next read.
class ModesDemultiplexor {
  public:
    enum State { TEXT = 0, DETECTING = 1, BEAST = 2, SBS_BINARY = 3 };

    // `clock` paces the ERROR lines about overlong input (a test passes its own).
    ModesDemultiplexor(ModesMessageSink sink, DemuxSource source,
                       ThrottledError::Now clock = &ThrottledError::Clock::now);
    ModesDemultiplexor(const ModesDemultiplexor&) = delete;
    ModesDemultiplexor& operator=(const ModesDemultiplexor&) = delete;

    // Takes one received chunk; every unit it completes is handed on before this returns.
    // Returns the number of lines, frames or packets completed.
    int feed(const uint8_t* bytes, std::size_t count);

    // Whether SBS binary is looked for besides Beast; set by the sessions whose receivers
    // may send it (connecting TCP and serial) before the first chunk.
    void setSbsDetection(bool enabled) { sbsDetection = enabled; }
    // The line saying which format was detected goes through this throttle rather than straight
    // to the log: set by the inputs whose sessions anyone can make by the thousand (UDP senders).
    void throttleDetectionLine(ThrottledLine* line) { detectionLine = line; }

    State state() const { return currentState; }
    // This input's receiver-position estimate, given to every message it builds.
    CoverageEstimator& coverage() { return coverageEstimator; }

  private:
    void startDetecting();
    int detect(uint8_t byte);
    void lockTo(State state, const char* what);

    State currentState = TEXT;
    bool sbsDetection = false;
    ThrottledLine* detectionLine = nullptr;
    CoverageEstimator coverageEstimator;
    DemuxContext context;
    ModesAsciiDemultiplexor ascii;
    ModesBeastDemultiplexor beast;
    ModesSbsDemultiplexor sbs;
};
