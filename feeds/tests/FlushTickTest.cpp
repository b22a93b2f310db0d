#include <gtest/gtest.h>

#include <boost/asio/io_service.hpp>
#include <chrono>
#include <memory>
#include <vector>

#include "feeds/net/FlushTick.h"
#include "feeds/net/TcpStreamSession.h"

namespace {

using std::chrono::microseconds;

// A session that is never started: a flush of it writes nothing.
class IdleSession : public TcpStreamSession {
  public:
    using TcpStreamSession::TcpStreamSession;

  protected:
    void onStopped() override {}
};

// Joins `count` sessions and lets the tick fire.
void tickWith(boost::asio::io_service& io, FlushTick& tick, std::size_t count) {
    std::vector<std::shared_ptr<IdleSession>> sessions;
    for (std::size_t i = 0; i < count; ++i) {
        sessions.push_back(std::make_shared<IdleSession>(io));
        tick.join(sessions.back(), microseconds(100));
    }
    io.restart();
    ASSERT_EQ(io.run_one_for(std::chrono::seconds(10)), 1u);
}

TEST(FlushTickTest, TheWaitGrowsWithTheSessionsOfTheLastTickBetweenItsBounds) {
    boost::asio::io_service io;
    FlushTick& tick = boost::asio::use_service<FlushTick>(io);
    const microseconds floor(2000);
    EXPECT_EQ(tick.interval(floor), floor);  // nothing written yet

    struct Case {
        std::size_t sessions;
        microseconds expected;
    };
    // The floor holds up to this many sessions, the ceiling from that many on.
    const auto atFloor = static_cast<std::size_t>(floor / kFlushSpacingPerSession);
    const auto atCeiling = static_cast<std::size_t>(kMaxFlushInterval / kFlushSpacingPerSession);
    ASSERT_LT(atFloor + 1, atCeiling - 1);
    const auto spaced = [](std::size_t sessions) {
        return kFlushSpacingPerSession * static_cast<int64_t>(sessions);
    };
    for (const Case& c : {Case{1, floor}, Case{atFloor, floor}, Case{atFloor + 1, spaced(atFloor + 1)},
                          Case{atCeiling - 1, spaced(atCeiling - 1)}, Case{atCeiling, kMaxFlushInterval},
                          Case{4 * atCeiling, kMaxFlushInterval}, Case{3, floor}}) {
        tickWith(io, tick, c.sessions);
        EXPECT_EQ(tick.interval(floor), c.expected) << c.sessions << " sessions";
    }
    // A floor above the load's wait holds.
    tickWith(io, tick, atFloor + 1);
    EXPECT_EQ(tick.interval(spaced(atFloor + 2)), spaced(atFloor + 2));
}

}  // namespace

namespace {

// Notes whether the tick was still armed when it called readPending(), and how often.
class HoldingReader : public IdleSession {
  public:
    using IdleSession::IdleSession;
    void readPending() override { ++catchUps; }
    int catchUps = 0;
};

}  // namespace

TEST(FlushTickTest, AHeldReaderCatchesUpOnceAtTheComingTick) {
    boost::asio::io_service io;
    FlushTick& tick = boost::asio::use_service<FlushTick>(io);
    EXPECT_FALSE(tick.isArmed());
    auto writer = std::make_shared<IdleSession>(io);
    auto reader = std::make_shared<HoldingReader>(io);
    tick.join(writer, microseconds(100));
    EXPECT_TRUE(tick.isArmed());
    tick.joinReader(reader);
    EXPECT_EQ(reader->catchUps, 0);

    io.restart();
    ASSERT_EQ(io.run_one_for(std::chrono::seconds(10)), 1u);
    EXPECT_EQ(reader->catchUps, 1);
    EXPECT_FALSE(tick.isArmed());
    EXPECT_EQ(reader.use_count(), 1);  // let go once called

    // The next tick is for the sessions that join it; the reader is not called again.
    tick.join(writer, microseconds(100));
    io.restart();
    ASSERT_EQ(io.run_one_for(std::chrono::seconds(10)), 1u);
    EXPECT_EQ(reader->catchUps, 1);
}
