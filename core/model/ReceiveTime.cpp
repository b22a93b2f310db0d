#include "core/model/ReceiveTime.h"

#include <time.h>

#include <ctime>

namespace {
struct HeldClock {
    bool held = false;
    bool read = false;
    ReceiveTime time;
};
thread_local HeldClock heldClock;

ReceiveTime readClockNow() {
    // The coarse clock is the one std::time reads, so the seconds agree with it; it is
    // cheap enough for every frame and fine enough (a few milliseconds) for speed checks.
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) {
        return ReceiveTime{static_cast<uint32_t>(std::time(nullptr)), kMillisUnknown};
    }
    return ReceiveTime{static_cast<uint32_t>(now.tv_sec), static_cast<uint16_t>(now.tv_nsec / 1000000)};
}
}  // namespace

ReceiveTime readReceiveClock() {
    HeldClock& clock = heldClock;
    if (!clock.held) return readClockNow();
    if (!clock.read) {
        clock.time = readClockNow();
        clock.read = true;
    }
    return clock.time;
}

ReceiveClockHold::ReceiveClockHold() : outermost(!heldClock.held) {
    if (outermost) {
        heldClock.held = true;
        heldClock.read = false;
    }
}

ReceiveClockHold::~ReceiveClockHold() {
    if (outermost) heldClock.held = false;
}
