/*
 * Runs the AirInfo worker against a real database file through the WorkerTest fixture. Hearing an
 * aircraft queues a look-up. The worker reads or inserts the Aircraft row, hands the details to
 * the aircraft in the table and opens a Flights row. Close commands or app.stop end those rows.
 * Each test waits with waitFor for a visible effect and then reads the file through SqlFile. The
 * tests cover aircraft that leave during a look-up, read-only files, routes, a missing route file,
 * running with no database, and batches in which one statement fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "core/aircraft/AircraftTable.h"
#include "core/aircraft/FieldMnemonic.h"
#include "core/aircraft/Stats.h"
#include "core/model/Message.h"
#include "core/model/ModesData.h"
#include "database/AirInfo.h"
#include "database/tests/WorkerFixture.h"

using testsupport::SqlFile;
using testsupport::writeFile;

using dbtest::now;
using dbtest::waitFor;
using dbtest::WorkerTest;

TEST_F(WorkerTest, AKnownAircraftsDetailsAndFlightReachItsRecord) {
    const std::string pictures = dir.path("pictures"), silhouettes = dir.path("silhouettes");
    mkdir(pictures.c_str(), 0755);
    mkdir(silhouettes.c_str(), 0755);
    writeFile(pictures + "/EI-ABC.jpg", "jpeg");
    writeFile(silhouettes + "/B738.bmp", "BM");
    // Set before start(): the URLs below show the photo found by registration and the silhouette
    // by type code.
    app.configuration->picturesDir = pictures;
    app.configuration->silhouettesDir = silhouettes;
    start();
    hear(0x4CA123);
    // Once the flight shows as open, the details are already in place, so the checks below need no
    // further wait.
    ASSERT_TRUE(waitFor([&] { return flightOpen(0x4CA123); }));
    EXPECT_EQ(info(0x4CA123, INFO_REGISTRATION), "EI-ABC");
    EXPECT_EQ(info(0x4CA123, INFO_TYPE), "737-800");
    EXPECT_EQ(info(0x4CA123, INFO_PHOTO_URL), "/img/aircrafts/EI-ABC.jpg");
    EXPECT_EQ(info(0x4CA123, INFO_SILHOUETTE_URL), "/img/silhouettes/B738.bmp");
    EXPECT_EQ(info(0x4CA123, INFO_SEEN), "1");
    withAircraft(0x4CA123, [&](Aircraft& a) {
        const TimedString* reg = a.infoField(INFO_REGISTRATION);
        EXPECT_GT(reg->version, a.firstSeenVersion);  // newer than what a client saw at first sight
        EXPECT_EQ(reg->stamp, 0u);
        // The first flight row written to the fixture's file gets FlightID 1.
        EXPECT_EQ(a.flightId, 1);
    });
    app.stop();
    SqlFile f(path);
    // One row for aircraft 5 in session 1, closed by app.stop, counting the single ADS-B message
    // heard.
    EXPECT_EQ(f.rows("SELECT AircraftID,SessionID,EndTime IS NOT NULL,NumADSBMsgRec FROM Flights"),
              std::vector<std::string>{"5|1|1|1"});
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(WorkerTest, ARunEndingWithOpenFlightsClosesEveryRowWithItsValues) {
    start();
    constexpr uint32_t kFirst = 0x4CA200;
    constexpr int kCount = 30;
    // Two messages per aircraft: the first gives the first altitude and squawk, the second the
    // last ones and the callsign.
    for (int i = 0; i < kCount; ++i) {
        const uint32_t icao = kFirst + static_cast<uint32_t>(i);
        hear(icao, [&](ModesData& d) {
            d.ALTITUDE = 1000 + i;
            d.set(ModesField::ALTITUDE);
            d.SQUAWK = 0x1200;
            d.set(ModesField::SQUAWK);
        });
        hear(icao, [&](ModesData& d) {
            d.ALTITUDE = 2000 + i;
            d.set(ModesField::ALTITUDE);
            d.CALLSIGN = "TST" + std::to_string(i);
            d.set(ModesField::CALLSIGN);
            d.SQUAWK = 0x7700;
            d.set(ModesField::SQUAWK);
        });
    }
    // Look-ups run in queue order, so once the last aircraft's flight is open, all 30 are.
    ASSERT_TRUE(waitFor([&] { return flightOpen(kFirst + kCount - 1); }));
    // app.stop closes every open flight with the values its aircraft gathered.
    app.stop();
    SqlFile f(path);
    EXPECT_EQ(f.number("SELECT COUNT(*) FROM Flights"), kCount);
    EXPECT_EQ(openRows(), 0);
    const auto rows = f.rows(
        "SELECT a.ModeS,f.Callsign,f.FirstAltitude,f.LastAltitude,f.FirstSquawk,f.LastSquawk,f.NumADSBMsgRec "
        "FROM Flights f JOIN Aircraft a USING (AircraftID) ORDER BY a.ModeS");
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        // For i = 0 the row is 4CA200|TST0|1000|2000|1200|7700|2: squawk 0x1200 is written as the
        // digits 1200, and two messages were counted.
        EXPECT_EQ(rows[i], BaseStationDb::modeSText(kFirst + static_cast<uint32_t>(i)) + "|TST" +
                               std::to_string(i) + "|" + std::to_string(1000 + i) + "|" +
                               std::to_string(2000 + i) + "|1200|7700|2");
    }
    // Flights are stamped in local time.
    EXPECT_LE(dbtest::secondsFromNow(f.value("SELECT MIN(EndTime) FROM Flights"), true), 10);
    // app.stop also ends the session row.
    EXPECT_NE(f.value("SELECT EndTime FROM Sessions"), "NULL");
}

TEST_F(WorkerTest, ALookupForAnAircraftThatLeftTheTableOpensNoFlight) {
    start();
    app.airInfo->requestAircraftInfo(0x4CA777);  // never in the table
    hear(0x4CA123);                              // queued behind it: its flight shows the first ran
    ASSERT_TRUE(waitFor([&] { return flightOpen(0x4CA123); }));
    SqlFile f(path);
    // Only aircraft 5 got a flight, while the absent aircraft still had its Aircraft row inserted.
    EXPECT_EQ(f.rows("SELECT AircraftID FROM Flights"), std::vector<std::string>{"5"});
    EXPECT_EQ(f.number("SELECT COUNT(*) FROM Aircraft WHERE ModeS='4CA777'"), 1);
}

TEST_F(WorkerTest, AnAircraftWhoseVisitEndedGetsNoDetailsAndNoFlight) {
    start();
    {
        // Its look-up waits in the queue while its flight is closed by expiry.
        std::lock_guard<std::mutex> guard(table().lock);
        // The aircraft is built by hand and already marked for removal. Its look-up is queued
        // under the same table lock, so the worker cannot see it before the mark.
        ModesData d;
        d.ICAO = 0x4CA123;
        d.TIMESTAMP = now();
        d.DF = 17;
        auto a =
            std::make_unique<Aircraft>(&app.aircraftContext, 0x4CA123, d.TIMESTAMP, table().changeCounter);
        a->update(Message(), d, ++table().changeCounter);
        a->isRemove.force(1, table().changeCounter, 0);
        table().aircraft.emplace(0x4CA123, std::move(a));
        app.airInfo->requestAircraftInfo(0x4CA123);
    }
    // A later aircraft whose flight opens shows that the earlier look-up has run.
    hear(0x4CA300);
    ASSERT_TRUE(waitFor([&] { return flightOpen(0x4CA300); }));
    EXPECT_FALSE(flightOpen(0x4CA123));
    // The details were never handed to the aircraft whose visit had ended.
    EXPECT_EQ(info(0x4CA123, INFO_REGISTRATION), "<none>");
    EXPECT_EQ(SqlFile(path).number("SELECT COUNT(*) FROM Flights WHERE AircraftID=5"), 0);
}

TEST_F(WorkerTest, AFlightOpenedWhileTheAircraftLeftIsClosedAtOnce) {
    // Opening the flight takes a while: the worker has read the details and decided on the
    // flight, and the aircraft goes while the row is being written.
    SqlFile(path).exec(
        "CREATE TRIGGER Slow AFTER INSERT ON Flights WHEN NEW.AircraftID=5 BEGIN SELECT COUNT(*) FROM (WITH "
        "RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x<4000000) SELECT x FROM c); END;");
    start();
    hear(0x4CA123);
    // The details arrive while the slow insert of the flight row is still running, so the aircraft
    // can be erased during it.
    ASSERT_TRUE(waitFor([&] { return info(0x4CA123, INFO_REGISTRATION) == "EI-ABC"; }));
    {
        std::lock_guard<std::mutex> guard(table().lock);
        table().aircraft.erase(0x4CA123);
    }
    // Another aircraft's flight opening shows that the worker is past the slow insert.
    hear(0x4CA301);
    ASSERT_TRUE(waitFor([&] { return flightOpen(0x4CA301); }));
    SqlFile f(path);
    EXPECT_EQ(f.number("SELECT COUNT(*) FROM Flights WHERE AircraftID=5"), 1);
    // The row written for the departed aircraft was closed straight away rather than left open.
    EXPECT_EQ(f.number("SELECT COUNT(*) FROM Flights WHERE AircraftID=5 AND EndTime IS NOT NULL"), 1);
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(WorkerTest, LookupsStillQueuedWhenTheSystemStopsLeaveNoRowOpen) {
    start();
    // Many of these 300 look-ups can still be queued when app.stop runs, and none may leave a row
    // open.
    for (uint32_t i = 0; i < 300; ++i) hear(0x4CA400 + i);
    app.stop();
    EXPECT_EQ(openRows(), 0);
    EXPECT_TRUE(app.airInfo->queue().empty());
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(WorkerTest, AReadOnlyFileOpensNoFlightsButStillGivesDetails) {
    // The file's bytes are kept to show that nothing gets written.
    const std::string before = testsupport::fileBytes(path);
    start(true);
    hear(0x4CA123);
    hear(0x4CA124);
    ASSERT_TRUE(waitFor([&] { return info(0x4CA123, INFO_REGISTRATION) == "EI-ABC"; }));
    EXPECT_FALSE(flightOpen(0x4CA123));
    // A close command on the read-only file must also write nothing and log no error.
    app.airInfo->closeFlights({FlightRecord()});
    app.stop();
    EXPECT_EQ(testsupport::fileBytes(path), before);
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(WorkerTest, TheNewestRouteOfACallsignReachesTheAircraft) {
    const std::string routes = dir.path("routes.sqb");
    {
        SqlFile f(routes, true);
        f.exec(testsupport::kFlightRouteSchema);
        // KLM1023 has three routes, and the one with the largest third value, 200, is expected to
        // win. DLH1 has only a NULL route.
        f.exec(
            "INSERT INTO FlightRoute VALUES ('KLM1023','EHAM-EGLL',100),('KLM1023','EHAM-LFPG',200),"
            "('KLM1023','EHAM-EDDF',150),('DLH1',NULL,1);");
    }
    app.configuration->flightRouteDbFile = routes;
    start();
    hear(0x4CA123);
    ASSERT_TRUE(waitFor([&] { return flightOpen(0x4CA123); }));
    app.airInfo->requestRoute("KLM1023", 0x4CA123);
    std::string route;
    ASSERT_TRUE(waitFor([&] {
        withAircraft(0x4CA123, [&](Aircraft& a) { route = a.route.value; });
        return !route.empty();
    }));
    EXPECT_EQ(route, "EHAM-LFPG");
    // No stored route (or a NULL one) leaves the route alone.
    app.airInfo->requestRoute("NONE1", 0x4CA123);
    app.airInfo->requestRoute("DLH1", 0x4CA123);
    // Heard after both route requests, this aircraft's open flight shows that they were handled.
    hear(0x4CA302);
    ASSERT_TRUE(waitFor([&] { return flightOpen(0x4CA302); }));
    withAircraft(0x4CA123, [&](Aircraft& a) { EXPECT_EQ(a.route.value, "EHAM-LFPG"); });
    app.stop();
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(WorkerTest, AMissingRouteFileSwitchesRouteLookupsOffWithOneError) {
    const std::string routes = dir.path("missing-routes.sqb");
    app.configuration->flightRouteDbFile = routes;
    start();
    hear(0x4CA123);
    // Two route requests, yet the test expects a single error: the first failure switches route
    // look-ups off.
    app.airInfo->requestRoute("KLM1023", 0x4CA123);
    app.airInfo->requestRoute("KLM1024", 0x4CA123);
    ASSERT_TRUE(waitFor([&] { return flightOpen(0x4CA123); }));
    app.stop();
    const auto errors = log.errors();
    ASSERT_EQ(errors.size(), 1u);
    // The error must begin with FlightRoutesDb and the route file's path.
    EXPECT_EQ(errors[0].rfind("FlightRoutesDb " + routes + " ", 0), 0u) << errors[0];
    // The failed open must not create the missing file.
    EXPECT_FALSE(testsupport::fileExists(routes));
}

TEST_F(WorkerTest, WithoutADatabaseCommandsAreConsumed) {
    // createWebServer sets up AirInfo and a photo locator without a database; start is then called
    // on AirInfo alone.
    app.createWebServer();
    EXPECT_EQ(app.baseStationDb, nullptr);
    ASSERT_NE(app.photoLocator, nullptr);
    app.airInfo->start();
    app.running = true;
    hear(0x4CA123);
    app.airInfo->requestRoute("KLM1023", 0x4CA123);
    app.stop();
    // With no database, the commands are still taken off the queue, and no flight opens.
    EXPECT_TRUE(app.airInfo->queue().empty());
    EXPECT_FALSE(flightOpen(0x4CA123));
}

TEST_F(WorkerTest, LookupsQueuedTogetherShareATransactionAndAFailingOneCostsOnlyItself) {
    // The trigger refuses the Aircraft insert for 4CA502 only.
    SqlFile(path).exec(
        "CREATE TRIGGER Refuse BEFORE INSERT ON Aircraft WHEN NEW.ModeS='4CA502' BEGIN SELECT RAISE(ABORT, "
        "'no'); "
        "END;");
    start(false, false);  // the look-ups wait in the queue until the worker starts
    for (uint32_t icao : {0x4CA501u, 0x4CA502u, 0x4CA503u, 0x4CA123u}) hear(icao);
    app.airInfo->requestAircraftInfo(0x4CA501);  // a second look-up of the same visit
    app.airInfo->start();
    ASSERT_TRUE(
        waitFor([&] { return flightOpen(0x4CA501) && flightOpen(0x4CA503) && flightOpen(0x4CA123); }));
    // The refused insert costs only 4CA502: the other look-ups in the same transaction still open
    // flights.
    EXPECT_FALSE(flightOpen(0x4CA502));
    EXPECT_EQ(info(0x4CA123, INFO_REGISTRATION), "EI-ABC");
    app.stop();
    SqlFile f(path);
    EXPECT_EQ(f.rows("SELECT a.ModeS FROM Flights f JOIN Aircraft a USING (AircraftID) ORDER BY a.ModeS"),
              (std::vector<std::string>{"4CA123", "4CA501", "4CA503"}));
    EXPECT_EQ(openRows(), 0);
    // The failure is logged where it arose, once for the shared transaction and once on its own.
    for (const std::string& error : log.errors()) EXPECT_NE(error.find("no 19"), std::string::npos) << error;
}

TEST_F(WorkerTest, FlightsClosedTogetherShareATransactionAndAFailingOneCostsOnlyItself) {
    start(false, false);
    std::vector<int64_t> ids;
    // Four open flights on aircraft 5, which take FlightIDs 1 to 4 in this fresh file.
    for (int i = 0; i < 4; ++i) ids.push_back(app.baseStationDb->openFlight(5));
    SqlFile(path).exec("CREATE TRIGGER Refuse BEFORE UPDATE ON Flights WHEN OLD.FlightID=" +
                       std::to_string(ids[2]) + " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    for (int64_t id : ids) {
        FlightRecord r;
        r.FlightID = id;
        r.EndTime = 1700000000;
        // NumPosMsgRec equals the id, so each closed row can be matched to its record.
        r.NumPosMsgRec = static_cast<uint32_t>(id);
        // Four separate commands, queued before the worker starts.
        app.airInfo->closeFlights({r});
    }
    app.airInfo->start();
    app.stop();
    SqlFile f(path);
    // Flight 3 is refused, while flights 1, 2 and 4 are still written.
    EXPECT_EQ(f.rows("SELECT FlightID,NumPosMsgRec FROM Flights WHERE EndTime IS NOT NULL ORDER BY FlightID"),
              (std::vector<std::string>{"1|1", "2|2", "4|4"}));
    // Its lines owed are written when the database goes.
    app.baseStationDb.reset();
    // Two rollbacks: one for the shared transaction and one for flight 3 on its own.
    EXPECT_EQ(log.reports("Error save - rollback"), 2u);
}
