#pragma once

#include <chrono>
#include <thread>

#include "core/model/ReceiveTime.h"
#include "tests/support/WaitUntil.h"

namespace receiveclocktest {

// The receive clock as a thread without a hold reads it now.
inline ReceiveTime readUnheld() {
    ReceiveTime now;
    std::thread([&now] { now = readReceiveClock(); }).join();
    return now;
}

// Waits until the receive clock gives another instant than `from`; the coarse clock moves on
// within a few milliseconds, so false means it stood still.
inline bool waitForTheClockToPass(const ReceiveTime& from) {
    return testsupport::waitUntil(
        [&] {
            const ReceiveTime now = readUnheld();
            return now.seconds != from.seconds || now.millis != from.millis;
        },
        std::chrono::seconds(1), std::chrono::milliseconds(1));
}

}  // namespace receiveclocktest
