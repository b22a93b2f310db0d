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
    tick.holdReader(reader, microseconds(100));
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

namespace {

// Reads at each tick, and on its first catch-up hands the tick a writer to flush, as an input
// does with the frames it reads; holds its reads for the next tick while `busyTicks` last.
class SteadyReader : public IdleSession {
  public:
    SteadyReader(boost::asio::io_service& io, std::shared_ptr<IdleSession> writer)
        : IdleSession(io), writer(std::move(writer)) {}
    void readPending() override {
        ++catchUps;
        FlushTick& tick = boost::asio::use_service<FlushTick>(socket.get_executor().context());
        caughtUpInTick = tick.isCatchingUp();
        if (catchUps == 1) tick.join(writer, microseconds(100));
        armedByJoin = tick.isArmed();
        if (busyTicks > 0) {
            --busyTicks;
            tick.holdReader(std::static_pointer_cast<TcpStreamSession>(shared_from_this()),
                            microseconds(100));
        }
    }
    std::shared_ptr<IdleSession> writer;
    int catchUps = 0;
    int busyTicks = 2;
    bool caughtUpInTick = false;
    bool armedByJoin = true;
};

}  // namespace

TEST(FlushTickTest, ABusyReaderKeepsTheTickComingAndWhatItHandsOnGoesOutWithThatTick) {
    boost::asio::io_service io;
    FlushTick& tick = boost::asio::use_service<FlushTick>(io);
    auto writer = std::make_shared<IdleSession>(io);
    auto reader = std::make_shared<SteadyReader>(io, writer);
    // No writer waits, yet a held reader arms a tick of its own.
    tick.holdReader(reader, microseconds(100));
    EXPECT_TRUE(tick.isArmed());
    EXPECT_FALSE(tick.isCatchingUp());

    io.restart();
    ASSERT_EQ(io.run_one_for(std::chrono::seconds(10)), 1u);
    EXPECT_EQ(reader->catchUps, 1);
    EXPECT_TRUE(reader->caughtUpInTick);
    // The writer it handed on went out with this tick instead of arming another one for itself:
    // only the reader, still busy, keeps the next tick coming.
    EXPECT_FALSE(reader->armedByJoin);
    EXPECT_EQ(writer.use_count(), 2);  // the test's and the reader's, none held by the tick
    EXPECT_TRUE(tick.isArmed());
    EXPECT_FALSE(tick.isCatchingUp());

    // One tick a catch-up while the feed stays busy, then none.
    for (int expected = 2; expected <= 3; ++expected) {
        io.restart();
        ASSERT_EQ(io.run_one_for(std::chrono::seconds(10)), 1u);
        EXPECT_EQ(reader->catchUps, expected);
    }
    EXPECT_FALSE(tick.isArmed());
    EXPECT_EQ(reader.use_count(), 1);
}
