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
