/*
 * Checks the receive clock: readReceiveClock gives seconds bracketed by std::time and millis below
 * 1000. While a ReceiveClockHold exists, reads repeat one instant even after the clock has moved,
 * as seen from a thread with no hold. A nested hold does not release the outer one, and each new
 * hold takes a fresh reading.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "core/model/ReceiveTime.h"
#include "core/tests/ReceiveClockWait.h"

using receiveclocktest::waitForTheClockToPass;

namespace {

bool same(const ReceiveTime& a, const ReceiveTime& b) {
    return a.seconds == b.seconds && a.millis == b.millis;
}

}  // namespace

TEST(ReceiveTimeTest, ReadsSecondsThatAgreeWithTime) {
    const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
    const ReceiveTime now = readReceiveClock();
    const uint32_t after = static_cast<uint32_t>(std::time(nullptr));
    EXPECT_GE(now.seconds, before);
    EXPECT_LE(now.seconds, after);
    EXPECT_LT(now.millis, 1000);
}

TEST(ReceiveTimeTest, HoldGivesOneInstantUntilItEnds) {
    ReceiveTime held;
    {
        const ReceiveClockHold hold;
        held = readReceiveClock();
        // ASSERT stops the test if the clock never moves within a second, so an unchanged read
        // cannot pass by a still clock.
        ASSERT_TRUE(waitForTheClockToPass(held));
        EXPECT_TRUE(same(readReceiveClock(), held));
    }
    EXPECT_FALSE(same(readReceiveClock(), held));
}

TEST(ReceiveTimeTest, InnerHoldLeavesTheOuterOneInForce) {
    const ReceiveClockHold outer;
    const ReceiveTime first = readReceiveClock();
    {
        const ReceiveClockHold inner;
        ASSERT_TRUE(waitForTheClockToPass(first));
        EXPECT_TRUE(same(readReceiveClock(), first));
    }
    EXPECT_TRUE(same(readReceiveClock(), first));
}

TEST(ReceiveTimeTest, EachHoldReadsTheClockAfresh) {
    ReceiveTime first;
    {
        const ReceiveClockHold hold;
        first = readReceiveClock();
    }
    // Waiting first means an equal reading under the new hold could only come from a reused
    // instant.
    ASSERT_TRUE(waitForTheClockToPass(first));
    const ReceiveClockHold next;
    EXPECT_FALSE(same(readReceiveClock(), first));
}
