#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/aircraft/FieldMnemonic.h"
#include "database/DeferredCommands.h"
#include "database/tests/WorkerFixture.h"

using dbtest::LockHolder;
using dbtest::now;
using dbtest::waitFor;
using dbtest::WorkerTest;
using std::chrono::seconds;
using testsupport::SqlFile;

namespace {

// Longer than one busy wait of the worker (about 5 s) and the pause after it.
constexpr seconds kLongLock(13);

class LockTest : public WorkerTest {
  protected:
    // The aircraft holds a flight id; a negative one stands in for a row not written yet.
    int64_t flightId(uint32_t icao) {
        int64_t id = 0;
        withAircraft(icao, [&](Aircraft& a) { id = a.flightOpen ? a.flightId : 0; });
        return id;
    }
    // Ends the visits as the table does when an aircraft falls silent: silent for `age`
    // seconds, then an expiry pass (which posts the closings).
    void endVisits(const std::vector<uint32_t>& icaos, uint32_t age) {
        std::lock_guard<std::mutex> guard(table().lock);
        for (uint32_t icao : icaos) table().aircraft.find(icao)->second->lastSeen.value -= age;
        table().removeExpired(std::max(now(), table().lastExpirySecond + 1));
    }
    std::vector<std::string> linesWith(LoggingLevel level, const std::string& text) {
        std::vector<std::string> out;
        for (const std::string& line : log.lines(level))
            if (line.find(text) != std::string::npos) out.push_back(line);
        return out;
    }
    long long count(const std::string& sql) { return SqlFile(path).number(sql); }
};

std::string modeS(uint32_t icao) {
    char text[8];
    snprintf(text, sizeof text, "%06X", icao);
    return text;
}

}  // namespace

TEST_F(LockTest, LookupsAndClosingsThatMeetALockAreKeptAndAllReachTheFileOnceItGoes) {
    const uint32_t flownBefore = 0x4CA201;
    std::vector<uint32_t> arriving{0x4CA123};  // known to the file
    for (uint32_t i = 0; i < 20; ++i) arriving.push_back(0x4CA300 + i);
    const std::vector<uint32_t> leaving(arriving.begin() + 1, arriving.begin() + 11);
    const uint32_t returning = leaving.front();  // heard again after its visit ended: a second visit
    start();
    hear(flownBefore);
    ASSERT_TRUE(waitFor([&] { return flightId(flownBefore) > 0; }));
    const uint32_t heardAt = now();
    {
        LockHolder lock(path, kLongLock);
        for (uint32_t icao : arriving) hear(icao);
        // The worker meets the lock, keeps the look-ups and lets each visit hold a stand-in id.
        ASSERT_TRUE(waitFor(
            [&] {
                return std::all_of(arriving.begin(), arriving.end(),
                                   [&](uint32_t i) { return flightId(i) < 0; });
            },
            seconds(15)));
        EXPECT_EQ(linesWith(LOG_ERROR, " locked by another program: aircraft and flights are kept").size(),
                  1u);
        // Visits that end while the file is locked: the one from before and ten of the new,
        // half of them left in the table (reset), half erased at once.
        endVisits({flownBefore}, 3700);
        endVisits(std::vector<uint32_t>(leaving.begin(), leaving.begin() + 5), 3700);
        endVisits(std::vector<uint32_t>(leaving.begin() + 5, leaving.end()), 4000);
        hear(returning);
        ASSERT_TRUE(waitFor([&] { return flightId(returning) < 0; }));
    }
    // Everything of the period reaches the file once the lock goes; the closings are written
    // before the returning aircraft's second visit, so wait for the line after the last batch.
    const std::string freeAgain = path + " free again: the 33 aircraft look-ups and flight closings kept";
    ASSERT_TRUE(waitFor([&] { return !linesWith(LOG_INFO, freeAgain).empty(); }, seconds(30)))
        << count("SELECT COUNT(*) FROM Flights");
    EXPECT_EQ(count("SELECT COUNT(*) FROM Flights WHERE EndTime IS NOT NULL"), 11);
    EXPECT_EQ(count("SELECT COUNT(*) FROM Flights"), 23);
    EXPECT_EQ(count("SELECT COUNT(*) FROM Aircraft"), 22);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT AircraftID) FROM Flights"), 22);
    const std::string flightsOf =
        "SELECT f.FlightID FROM Flights f JOIN Aircraft a USING (AircraftID) WHERE a.ModeS='";
    EXPECT_EQ(SqlFile(path).rows(flightsOf + modeS(returning) + "' ORDER BY f.EndTime IS NULL"),
              (std::vector<std::string>{
                  std::to_string(count(flightsOf + modeS(returning) + "' AND f.EndTime IS NOT NULL")),
                  std::to_string(flightId(returning))}));
    for (uint32_t icao : arriving) {
        if (icao == returning) continue;
        SCOPED_TRACE(modeS(icao));
        EXPECT_EQ(count("SELECT COUNT(*) FROM Flights f JOIN Aircraft a USING (AircraftID) WHERE a.ModeS='" +
                        modeS(icao) + "'"),
                  1);
        const bool left = std::find(leaving.begin(), leaving.end(), icao) != leaving.end();
        // An aircraft still on its visit holds its row's id; the others' rows are closed.
        if (!left) {
            EXPECT_EQ(flightId(icao),
                      count("SELECT f.FlightID FROM Flights f JOIN Aircraft a USING (AircraftID) "
                            "WHERE a.ModeS='" +
                            modeS(icao) + "'"));
        }
        // The flight starts when the aircraft was heard, not when its row could be written.
        const std::string started = SqlFile(path).value(
            "SELECT f.StartTime FROM Flights f JOIN Aircraft a USING (AircraftID) WHERE a.ModeS='" +
            modeS(icao) + "'");
        EXPECT_LE(dbtest::secondsFromNow(started, true), static_cast<long>(now() - heardAt) + 1) << started;
        EXPECT_GE(dbtest::secondsFromNow(started, true), static_cast<long>(now() - heardAt) - 2) << started;
    }
    EXPECT_EQ(info(0x4CA123, INFO_REGISTRATION), "EI-ABC");
    app.stop();
    EXPECT_EQ(openRows(), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM Flights"), 23);
    EXPECT_EQ(linesWith(LOG_INFO, freeAgain).size(), 1u);
    EXPECT_EQ(linesWith(LOG_ERROR, " locked by another program").size(), 1u);
    // Every error line names the file, and none tells of anything given up.
    for (const std::string& error : log.errors()) {
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_EQ(error.find("not written"), std::string::npos) << error;
        EXPECT_EQ(error.find("dropped"), std::string::npos) << error;
    }
}

TEST_F(LockTest, AStopWhileTheFileIsStillLockedEndsWithinSecondsAndSaysWhatIsLost) {
    start();
    LockHolder lock(path, seconds(60));
    std::vector<uint32_t> arriving;
    for (uint32_t i = 0; i < 5; ++i) arriving.push_back(0x4CA400 + i);
    for (uint32_t icao : arriving) hear(icao);
    ASSERT_TRUE(waitFor(
        [&] {
            return std::all_of(arriving.begin(), arriving.end(), [&](uint32_t i) { return flightId(i) < 0; });
        },
        seconds(15)));
    const auto stopStarted = std::chrono::steady_clock::now();
    app.stop();
    const double stopSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - stopStarted).count();
    // One more busy wait for what is kept and one for the session row: about ten seconds.
    EXPECT_LT(stopSeconds, 20.0);
    std::printf("[ measured ] stop with the file locked took %.1f s\n", stopSeconds);
    EXPECT_EQ(
        linesWith(LOG_ERROR, path + " still locked by another program at shutdown: 5 aircraft look-ups and "
                                    "5 flight closings not written")
            .size(),
        1u);
    lock.release();
    EXPECT_EQ(count("SELECT COUNT(*) FROM Flights"), 0);
}

TEST_F(LockTest, WhatCannotBeKeptIsDroppedWithAnErrorNamingTheFile) {
    start();
    const std::size_t posted = DeferredCommands::kMaxItems + 10;
    {
        LockHolder lock(path, seconds(60));
        // Aircraft the table does not hold: look-ups only, no flights.
        for (std::size_t i = 0; i < posted; ++i) app.airInfo->requestAircraftInfo(0x500000 + i);
        ASSERT_TRUE(waitFor([&] { return !linesWith(LOG_ERROR, " dropped").empty(); }, seconds(20)));
        lock.release();
    }
    const auto dropped = linesWith(LOG_ERROR, " dropped");
    EXPECT_EQ(dropped.front(), path +
                                   " locked by another program too long: 50000 aircraft and flights kept "
                                   "already, a look-up or flight closing dropped");
    // What was kept all reaches the file.
    EXPECT_TRUE(waitFor([&] { return count("SELECT COUNT(*) FROM Aircraft") == 1 + 50000; }, seconds(120)))
        << count("SELECT COUNT(*) FROM Aircraft");
    app.stop();
}

TEST(DeferredCommandsTest, KeepsOrderAndKindsAndRefusesWhatPassesTheBound) {
    auto lookup = [](int32_t icao) {
        auto c = std::make_shared<AirInfoCommand>();
        c->icao = icao;
        return c;
    };
    auto closing = [](std::size_t flights) {
        auto c = std::make_shared<AirInfoCommand>();
        c->records.resize(flights);
        return c;
    };
    DeferredCommands kept;
    EXPECT_TRUE(kept.append(lookup(1)));
    EXPECT_TRUE(kept.append(lookup(2)));
    EXPECT_TRUE(kept.append(closing(3)));
    EXPECT_TRUE(kept.append(lookup(4)));
    EXPECT_EQ(kept.items(), 6u);
    // A batch is the front command and those of its kind right behind it.
    DeferredCommands::Batch batch = kept.takeBatch(10);
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[1]->icao, 2);
    EXPECT_EQ(kept.items(), 4u);
    // Met the lock again: back at the front, in order.
    kept.putBack(batch.begin() + 1, batch.end());
    EXPECT_EQ(kept.takeBatch(10).front()->icao, 2);
    EXPECT_EQ(kept.takeBatch(10).front()->records.size(), 3u);

    // The bound counts look-ups and flight records.
    EXPECT_FALSE(kept.append(closing(DeferredCommands::kMaxItems)));
    EXPECT_TRUE(kept.append(closing(DeferredCommands::kMaxItems - 1)));
    EXPECT_FALSE(kept.append(lookup(5)));
    EXPECT_EQ(kept.items(), DeferredCommands::kMaxItems);
    std::size_t lookups = 0, flights = 0;
    kept.clear(lookups, flights);
    EXPECT_EQ(lookups, 1u);
    EXPECT_EQ(flights, DeferredCommands::kMaxItems - 1);
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(kept.items(), 0u);
}
