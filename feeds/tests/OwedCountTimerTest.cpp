/*
 * Checks OwedCountTimer on a bare io_service. wanted() says whether a wait should be armed for a
 * deadline, arm() holds its callback and whatever the callback captures until the wait ends, and
 * cancel() drops a wait so that its callback never runs. Each test runs io.run() to completion,
 * which returns once no wait or posted handler is left.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_service.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>

#include "feeds/net/OwedCountTimer.h"

namespace {

using Clock = OwedCountTimer::Clock;
using std::chrono::milliseconds;

}  // namespace

TEST(OwedCountTimerTest, WaitsOnlyWhileACountIsOwedAndOneWaitAtATime) {
    boost::asio::io_service io;
    OwedCountTimer timer(io);
    const Clock::time_point past = Clock::now() - milliseconds(1);
    EXPECT_FALSE(timer.wanted(Clock::time_point::max()));  // nothing owed: no timer
    ASSERT_TRUE(timer.wanted(past));
    int calls = 0;
    auto owner = std::make_shared<int>(0);
    timer.arm(past, [&calls, owner] { ++calls; });
    // While a wait is armed, wanted() reports false, so a second wait is not started on top of the
    // first.
    EXPECT_FALSE(timer.wanted(past));
    EXPECT_EQ(owner.use_count(), 2);  // held while the wait lasts
    io.run();
    EXPECT_EQ(calls, 1);
    // After the callback has run, the timer releases its copy, and wanted() is true again for the
    // next owed count.
    EXPECT_EQ(owner.use_count(), 1);
    EXPECT_TRUE(timer.wanted(past));
}

TEST(OwedCountTimerTest, ACancelledWaitNeverCallsItsOwnerEvenWhenItsEndWasAlreadyQueued) {
    boost::asio::io_service io;
    OwedCountTimer timer(io);
    int calls = 0;
    auto owner = std::make_shared<int>(0);
    const Clock::time_point past = Clock::now() - milliseconds(2);
    // The owner stops in a completion that runs just before the wait's end, already due with it.
    boost::asio::steady_timer stopping(io);
    stopping.expires_at(past);
    // stopping expires 1 ms before the timer's deadline, so both are already due when io.run()
    // starts and the cancel lands while the timer's completion may already be queued.
    stopping.async_wait([&timer](const boost::system::error_code&) { timer.cancel(); });
    timer.arm(past + milliseconds(1), [&calls, owner] { ++calls; });
    io.run();
    EXPECT_EQ(calls, 0);
    // The cancelled callback was destroyed without being called, and the timer is ready to be
    // armed again.
    EXPECT_EQ(owner.use_count(), 1);
    EXPECT_TRUE(timer.wanted(Clock::now()));
}
