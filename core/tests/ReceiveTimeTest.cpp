#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "core/model/ReceiveTime.h"

namespace {

bool same(const ReceiveTime& a, const ReceiveTime& b) {
    return a.seconds == b.seconds && a.millis == b.millis;
}

// Long enough for the coarse clock to move on.
void letTheClockMove() {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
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
        letTheClockMove();
        EXPECT_TRUE(same(readReceiveClock(), held));
    }
    letTheClockMove();
    EXPECT_FALSE(same(readReceiveClock(), held));
}

TEST(ReceiveTimeTest, InnerHoldLeavesTheOuterOneInForce) {
    const ReceiveClockHold outer;
    const ReceiveTime first = readReceiveClock();
    {
        const ReceiveClockHold inner;
        letTheClockMove();
        EXPECT_TRUE(same(readReceiveClock(), first));
    }
    letTheClockMove();
    EXPECT_TRUE(same(readReceiveClock(), first));
}

TEST(ReceiveTimeTest, EachHoldReadsTheClockAfresh) {
    ReceiveTime first;
    {
        const ReceiveClockHold hold;
        first = readReceiveClock();
    }
    letTheClockMove();
    const ReceiveClockHold next;
    EXPECT_FALSE(same(readReceiveClock(), first));
}
