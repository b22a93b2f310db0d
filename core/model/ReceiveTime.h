#pragma once

#include <cstdint>

// Milliseconds into the receive second where only the whole second is known.
constexpr uint16_t kMillisUnknown = 0xFFFF;

// The receive clock: whole seconds since 1970 and the milliseconds into that second. The
// seconds are those std::time gives at the same instant.
struct ReceiveTime {
    uint32_t seconds = 0;
    uint16_t millis = kMillisUnknown;
};

ReceiveTime readReceiveClock();

// While a hold lives on a thread, readReceiveClock there reads the clock once and then gives
// that instant again: the frames of one read arrived together. Holds may nest; the outermost
// one decides.
class ReceiveClockHold {
  public:
    ReceiveClockHold();
    ~ReceiveClockHold();
    ReceiveClockHold(const ReceiveClockHold&) = delete;
    ReceiveClockHold& operator=(const ReceiveClockHold&) = delete;

  private:
    bool outermost;
};
