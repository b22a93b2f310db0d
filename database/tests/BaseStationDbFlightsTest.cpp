#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "core/ThrottledError.h"
#include "database/tests/DbTestSupport.h"

using dbtest::DbFixture;
using dbtest::LockHolder;
using testsupport::SqlFile;

namespace {
// 2023-11-14 22:13:20 UTC, the next day at 12:13:20 on Kiritimati.
constexpr uint32_t kEnd = 1700000000;

class FlightsTest : public DbFixture {
  protected:
    void SetUp() override {
        DbFixture::SetUp();
        db = std::make_unique<BaseStationDb>(*app.configuration, false);
        db->open(path);
        db->openSession();
    }
    // Opens `n` flights and returns a closing record for each, told apart by their counters.
    std::list<FlightRecord> openFlights(int n) {
        std::list<FlightRecord> records;
        for (int i = 0; i < n; ++i) {
            FlightRecord r;
            r.FlightID = db->openFlight(100 + i);
            r.EndTime = kEnd + static_cast<uint32_t>(i);
            r.NumPosMsgRec = static_cast<uint32_t>(i + 1);
            records.push_back(r);
        }
        return records;
    }
    long long closedRows() {
        return SqlFile(path).number("SELECT COUNT(*) FROM Flights WHERE EndTime IS NOT NULL");
    }

    std::unique_ptr<BaseStationDb> db;
};

}  // namespace

TEST_F(FlightsTest, EveryValueOfTheRecordIsWritten) {
    FlightRecord r = openFlights(1).front();
    r.NumPosMsgRec = 1;
    r.NumADSBMsgRec = 2;
    r.NumModeSMsgRec = 3;
    r.NumIDMsgRec = 4;
    r.NumSurPosMsgRec = 5;
    r.NumAirPosMsgRec = 6;
    r.NumAirVelMsgRec = 7;
    r.NumSurAltMsgRec = 8;
    r.NumSurIDMsgRec = 9;
    r.NumAirToAirMsgRec = 10;
    r.NumAirCallRepMsgRec = 4000000000u;
    r.FirstIsOnGround.record(1);
    r.LastIsOnGround.record(0);
    r.FirstLat.record(52.5f);
    r.FirstLon.record(4.25f);
    r.LastLat.record(-33.5f);
    r.LastLon.record(151.125f);
    r.FirstGroundSpeed.record(12.5f);
    r.LastGroundSpeed.record(450.0f);
    r.FirstAltitude.record(-100);
    r.LastAltitude.record(37000);
    r.FirstVerticalRate.record(-64);
    r.LastVerticalRate.record(2048);
    r.FirstTrack.record(90.5f);
    r.LastTrack.record(359.0f);
    r.FirstSquawk.record(0x7700);
    r.LastSquawk.record(0x1A2F);  // digits 1,10,2,15
    r.HadAlert.record(1);
    r.HadEmergency.record(1);
    r.HadSpi.record(0);
    r.Callsign.record("KLM1023 ");
    db->closeFlights({r});
    SqlFile f(path);
    EXPECT_EQ(
        f.rows("SELECT EndTime,NumPosMsgRec,NumADSBMsgRec,NumModeSMsgRec,NumIDMsgRec,NumSurPosMsgRec,"
               "NumAirPosMsgRec,NumAirVelMsgRec,NumSurAltMsgRec,NumSurIDMsgRec,NumAirToAirMsgRec,"
               "NumAirCallRepMsgRec,FirstIsOnGround,LastIsOnGround,FirstLat,FirstLon,LastLat,LastLon,"
               "FirstGroundSpeed,LastGroundSpeed,FirstAltitude,LastAltitude,FirstVerticalRate,"
               "LastVerticalRate,FirstTrack,LastTrack,FirstSquawk,LastSquawk,HadAlert,HadEmergency,HadSpi,"
               "'['||Callsign||']' FROM Flights"),
        std::vector<std::string>{"2023-11-15 12:13:20|1|2|3|4|5|6|7|8|9|10|4000000000|1|0|52.5|4.25|-33.5|"
                                 "151.125|12.5|450.0|-100|37000|-64|2048|90.5|359.0|7700|1020|1|1|0|"
                                 "[KLM1023 ]"});
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(FlightsTest, ValuesNeverReceivedAreNullOrZero) {
    FlightRecord r = openFlights(1).front();
    r.FirstIsOnGround.record(1);  // on the ground, but no ground speed ever came
    r.LastIsOnGround.record(1);
    db->closeFlights({r});
    SqlFile f(path);
    EXPECT_EQ(
        f.rows(
            "SELECT FirstIsOnGround,LastIsOnGround,FirstLat,LastLon,FirstGroundSpeed,LastGroundSpeed,"
            "FirstAltitude,LastVerticalRate,FirstTrack,FirstSquawk,LastSquawk,HadAlert,HadEmergency,HadSpi,"
            "Callsign FROM Flights"),
        std::vector<std::string>{"1|1|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|0|0|0|NULL"});
}

TEST_F(FlightsTest, AnEmptyBatchChangesNothing) {
    openFlights(2);
    db->closeFlights({});
    EXPECT_EQ(closedRows(), 0);
    EXPECT_TRUE(log.errors().empty());
    // The transaction was ended: another writer gets in.
    SqlFile(path).exec("BEGIN IMMEDIATE; COMMIT;");
}

TEST_F(FlightsTest, AFailingUpdateInTheMiddleRollsTheWholeBatchBack) {
    for (const char* action : {"RAISE(ABORT, 'third refused')", "RAISE(ROLLBACK, 'third refused')",
                               "RAISE(FAIL, 'third refused')"}) {
        // A connection of its own for each case: the same failure again within a second would be
        // counted for a later line rather than written.
        db = std::make_unique<BaseStationDb>(*app.configuration, false);
        db->open(path);
        db->openSession();
        auto records = openFlights(5);
        const int64_t third = std::next(records.begin(), 2)->FlightID;
        SqlFile(path).exec("CREATE TRIGGER Refuse BEFORE UPDATE ON Flights WHEN OLD.FlightID=" +
                           std::to_string(third) + " BEGIN SELECT " + action + "; END;");
        dbtest::LogCapture batchLog;
        db->closeFlights(records);
        EXPECT_EQ(closedRows(), 0) << action;
        const auto errors = batchLog.errors();
        ASSERT_EQ(errors.size(), 2u) << action;
        EXPECT_EQ(errors[0], "sqlite3_step() third refused 19 (file " + path + ")") << action;
        EXPECT_EQ(errors[1], "Error save - rollback");
        SqlFile(path).exec("DROP TRIGGER Refuse;");
        // The connection is usable afterwards: the same batch goes through.
        db->closeFlights(records);
        EXPECT_EQ(closedRows(), 5) << action;
        SqlFile(path).exec("UPDATE Flights SET EndTime=NULL;");
    }
}

TEST_F(FlightsTest, AFailureThatRepeatsIsWrittenAFewTimesASecondWithItsCount) {
    constexpr int kTries = 50;
    auto records = openFlights(3);
    SqlFile(path).exec(
        "CREATE TRIGGER Refuse BEFORE UPDATE ON Flights BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    const std::string refused = "sqlite3_step() refused 19 (file " + path + ")";
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kTries; ++i) EXPECT_FALSE(db->closeFlights(records));
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    std::vector<std::string> errors = log.errors();
    ASSERT_GE(errors.size(), 2u);
    EXPECT_EQ(errors[0], refused);
    EXPECT_EQ(errors[1], "Error save - rollback");
    // A few lines of each a second at most, however many times it failed.
    EXPECT_LE(errors.size(),
              2 * (ThrottledLine::kBurst + 1) * (static_cast<std::size_t>(seconds.count()) + 1));
    // Another failure is not held back by the first: it shows at once.
    SqlFile(path).exec("DROP TRIGGER Refuse;");
    SqlFile(path).exec(
        "CREATE TRIGGER Refuse BEFORE UPDATE ON Flights BEGIN SELECT RAISE(ABORT, 'full'); END;");
    EXPECT_FALSE(db->closeFlights(records));
    EXPECT_EQ(log.errors().at(errors.size()), "sqlite3_step() full 19 (file " + path + ")");
    // What was left out is written with its count when the connection goes: nothing is lost.
    db.reset();
    EXPECT_EQ(log.reports(refused), static_cast<std::size_t>(kTries));
    EXPECT_EQ(log.reports("Error save - rollback"), static_cast<std::size_t>(kTries + 1));
}

TEST_F(FlightsTest, AFileLockedForThreeSecondsIsWaitedFor) {
    auto records = openFlights(3);
    {
        LockHolder lock(path, std::chrono::seconds(3));
        db->closeFlights(records);
    }
    EXPECT_EQ(closedRows(), 3);
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(FlightsTest, AFileLockedForEightSecondsFailsThatBatchOnlyAndSaysItCanBeWrittenAgain) {
    auto first = openFlights(2);
    auto second = openFlights(2);
    {
        LockHolder lock(path, std::chrono::seconds(8));
        EXPECT_THROW(db->closeFlights(first), BaseStationDbLockedException);
    }
    // The transaction takes the write lock at its start: it is that step that fails.
    EXPECT_EQ(log.errors(),
              std::vector<std::string>{"sqlite3_step() database is locked 5 (file " + path + ")"});
    db->closeFlights(second);
    EXPECT_EQ(closedRows(), 2);
    // Nothing of the failed batch was written: it goes through whole afterwards.
    db->closeFlights(first);
    EXPECT_EQ(closedRows(), 4);
    // The session still closes.
    db->close();
    EXPECT_NE(SqlFile(path).value("SELECT EndTime FROM Sessions"), "NULL");
}
