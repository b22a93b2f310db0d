#include "core/model/ReceiveTime.h"

#include <time.h>

#include <ctime>

ReceiveTime readReceiveClock() {
    // The coarse clock is the one std::time reads, so the seconds agree with it; it is
    // cheap enough for every frame and fine enough (a few milliseconds) for speed checks.
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) {
        return ReceiveTime{static_cast<uint32_t>(std::time(nullptr)), kMillisUnknown};
    }
    return ReceiveTime{static_cast<uint32_t>(now.tv_sec), static_cast<uint16_t>(now.tv_nsec / 1000000)};
}
