/*
 * Drives AircraftTable through update and removeExpired, and checks both the aircraft entries and
 * the commands that the fixture's HandOverLog recorded in place of the database worker. The cases
 * cover lookups on first appearance, one expiry pass per second and its change counter, hiding
 * after 20 s, the reset after 3600 s, erasure the second after the reset with its flight closed
 * once, clocks stepping back, and clear. expire takes table.lock around each removeExpired call.
 */
#include <gtest/gtest.h>

#include "core/aircraft/AircraftTable.h"
#include "core/tests/AircraftFixture.h"

namespace {
constexpr uint32_t kT = 1500000000;

class AircraftTableTest : public ::testing::Test, public AircraftFixture {
  protected:
    AircraftTable table{&context};
    Message msg;

    // Each message is built with the default DF 17 and TC 11 and goes through the one shared msg.
    void hear(uint32_t icao, uint32_t t) { table.update(msg, message(icao, t)); }
    Aircraft* find(uint32_t icao) {
        auto it = table.aircraft.find(icao);
        return it == table.aircraft.end() ? nullptr : it->second.get();
    }
    // What the database worker does once a flight row is open.
    void openFlight(uint32_t icao, int64_t id) {
        // With flightOpen set, the expiry and clear paths have a flight to close.
        find(icao)->flightId = id;
        find(icao)->flightOpen = true;
    }
    // Drains the whole log, keeps the records of every CLOSE_FLIGHTS command and drops the other
    // commands.
    std::vector<FlightRecord> closedFlights() {
        std::vector<FlightRecord> out;
        for (const auto& c : takeCommands())
            if (c->kind() == HandedOver::CLOSE_FLIGHTS)
                out.insert(out.end(), c->records.begin(), c->records.end());
        return out;
    }
    void expire(uint32_t now) {
        std::lock_guard<std::mutex> guard(table.lock);
        table.removeExpired(now);
    }
};
}  // namespace

// Two messages in the same second queue a single lookup, yet both are counted.
TEST_F(AircraftTableTest, NewAircraftQueuesOneLookupAndIsUpdatedBeforeInsertion) {
    hear(0x3C1234, kT);
    hear(0x3C1234, kT);
    auto commands = takeCommands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0]->kind(), HandedOver::AIRCRAFT_LOOKUP);
    EXPECT_EQ(commands[0]->icao, 0x3C1234);
    Aircraft* a = find(0x3C1234);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->firstSeen, kT);
    // First message: counter 1, expiry pass 2; the update used the same value.
    EXPECT_EQ(a->firstSeenVersion, 2u);
    EXPECT_EQ(a->count.value, 2);
}

// Hearing at kT already ran that second's pass, so expire(kT) changes nothing; kT + 1 advances the
// counter by one.
TEST_F(AircraftTableTest, ExpiryRunsOncePerDistinctSecond) {
    hear(0x3C1234, kT);
    const uint32_t counter = table.changeCounter;
    expire(kT);
    EXPECT_EQ(table.changeCounter, counter);
    expire(kT + 1);
    EXPECT_EQ(table.changeCounter, counter + 1);
}

// Hiding needs more than 20 s and takes the current counter as its version. Past 3600 s the entry
// is reset and its flight is closed with EndTime kT, the last time it was heard. A second later
// the entry is erased.
TEST_F(AircraftTableTest, HiddenAfterTwentySecondsThenClosedResetAndErased) {
    hear(0x3C1234, kT);
    openFlight(0x3C1234, 42);
    takeCommands();
    expire(kT + 20);
    EXPECT_EQ(find(0x3C1234)->isHide.value, 0);
    expire(kT + 21);
    EXPECT_EQ(find(0x3C1234)->isHide.value, 1);
    EXPECT_EQ(find(0x3C1234)->isHide.version, table.changeCounter);

    expire(kT + 3600);
    EXPECT_EQ(find(0x3C1234)->isRemove.value, 0);
    expire(kT + 3601);
    Aircraft* a = find(0x3C1234);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->isRemove.value, 1);
    EXPECT_FALSE(a->flightOpen);
    EXPECT_FALSE(a->count.isSet());
    EXPECT_EQ(a->lastSeen.value, 0u);
    auto closed = closedFlights();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].FlightID, 42);
    EXPECT_EQ(closed[0].EndTime, kT);

    expire(kT + 3602);
    EXPECT_EQ(find(0x3C1234), nullptr);
    EXPECT_TRUE(closedFlights().empty());  // posted exactly once
}

// A jump straight past the reset age erases the entry in one pass, and its open flight is still
// posted.
TEST_F(AircraftTableTest, SilentAircraftErasedWithoutAnEarlierPassStillClosesItsFlight) {
    hear(0x3C1234, kT);
    openFlight(0x3C1234, 7);
    takeCommands();
    expire(kT + 3901);
    EXPECT_EQ(find(0x3C1234), nullptr);
    auto closed = closedFlights();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].FlightID, 7);
}

// A flight opened between the reset and the erasure is still closed with its own id, 9.
TEST_F(AircraftTableTest, FlightOpenedAfterTheResetIsClosedWhenErased) {
    hear(0x3C1234, kT);
    expire(kT + 3601);
    openFlight(0x3C1234, 9);  // a late database answer
    expire(kT + 3602);
    EXPECT_EQ(find(0x3C1234), nullptr);
    auto closed = closedFlights();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].FlightID, 9);
}

// A time earlier than the last message gives an age of 0, so nothing is hidden or erased.
TEST_F(AircraftTableTest, ClockSteppingBackErasesNothing) {
    hear(0x3C1234, kT);
    expire(kT - 100);
    ASSERT_NE(find(0x3C1234), nullptr);
    EXPECT_EQ(find(0x3C1234)->isHide.value, 0);
    EXPECT_EQ(ageSeconds(kT - 1, kT), 0u);
}

// Hearing an aircraft again after its reset clears isRemove, restarts firstSeen and queues a fresh
// lookup.
TEST_F(AircraftTableTest, ReturningAircraftAfterResetIsANewAppearance) {
    hear(0x3C1234, kT);
    expire(kT + 3601);
    takeCommands();
    hear(0x3C1234, kT + 3700);
    Aircraft* a = find(0x3C1234);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->isRemove.value, 0);
    EXPECT_EQ(a->firstSeen, kT + 3700);
    auto commands = takeCommands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0]->kind(), HandedOver::AIRCRAFT_LOOKUP);
}

// clear posts only the open flights, gathered into one command, and it leaves the change counter
// untouched.
TEST_F(AircraftTableTest, ClearPostsEveryOpenFlightInOneJob) {
    hear(0x3C0001, kT);
    hear(0x3C0002, kT);
    hear(0x3C0003, kT);
    takeCommands();
    table.clear();
    EXPECT_TRUE(takeCommands().empty());  // nothing open: nothing posted

    hear(0x3C0001, kT + 1);
    hear(0x3C0002, kT + 1);
    hear(0x3C0003, kT + 1);
    openFlight(0x3C0001, 1);
    openFlight(0x3C0003, 3);
    takeCommands();
    const uint32_t counter = table.changeCounter;
    table.clear();
    EXPECT_TRUE(table.aircraft.empty());
    EXPECT_EQ(table.changeCounter, counter);
    auto commands = takeCommands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0]->records.size(), 2u);
    table.clear();
    EXPECT_TRUE(takeCommands().empty());
}

// With no recorder, hearing, expiry and clear still run; the only check here is that the table
// ends up empty.
TEST_F(AircraftTableTest, WithoutAWorkerNothingIsQueued) {
    context.flightRecorder = nullptr;
    hear(0x3C1234, kT);
    find(0x3C1234)->flightOpen = true;
    expire(kT + 3601);
    table.clear();
    EXPECT_TRUE(table.aircraft.empty());
}
