/*
 * Runs the relay against a BaseStation SQLite file and checks what it writes, what it leaves
 * untouched and when it opens the file at all. simulate runs the simulator to produce Beast frames
 * and a JSON truth file, from which each aircraft's callsign and squawk are taken. The fixture
 * makes a fresh file for every test and sets a time zone far from UTC. The tests start the relay,
 * feed the frames over TCP, wait for rows to appear, stop it with SIGTERM and then read the file
 * directly to compare it with the truth.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/AircraftList.h"
#include "support/BaseStationFile.h"
#include "support/FeedPeers.h"
#include "support/SkyloomProcess.h"

using namespace testsupport;

namespace {

// What one simulator run produced: the raw frames and, keyed by the six-hex-digit ModeS address,
// the callsign and squawk the truth file gives for it.
struct Traffic {
    std::string frames;
    std::map<std::string, std::string> callsigns;  // ModeS -> callsign
    std::map<std::string, std::string> squawks;    // ModeS -> squawk digits
};

// Simulated Beast traffic and the simulator's own record of which aircraft flew.
Traffic simulate(const TempDir& dir, int aircraft, int frames) {
    const std::string framesPath = dir.path("frames.bin"), truthPath = dir.path("truth.json");
    SkyloomProcess simulator(
        {"--seed", "11", "--aircraft", std::to_string(aircraft), "--count", std::to_string(frames),
         "--unpaced", "--quiet", "-o", framesPath, "--truth", truthPath},
        SKYLOOM_SIM_EXECUTABLE);
    // A simulator that fails or runs past 30 s only fails this expectation; the files are still
    // read, so later size assertions in the callers report the gap.
    EXPECT_EQ(simulator.waitExit(std::chrono::seconds(30)), 0);
    Traffic traffic;
    traffic.frames = fileBytes(framesPath);
    const std::string truth = fileBytes(truthPath);
    // Matches each truth entry by its icao, callsign and squawk keys in exactly this order and
    // spacing; an entry written any other way is not counted. The callsign may be empty, and the
    // squawk must be four octal digits.
    const std::regex entry(
        "\\{\"icao\": \"([0-9A-F]{6})\", \"callsign\": \"([^\"]*)\", \"squawk\": \"([0-7]{4})\"");
    for (std::sregex_iterator it(truth.begin(), truth.end(), entry), end; it != end; ++it) {
        // Group 1 is the address; a second entry for the same address overwrites the first one's
        // values.
        traffic.callsigns[(*it)[1]] = (*it)[2];
        traffic.squawks[(*it)[1]] = (*it)[3];
    }
    return traffic;
}

class DatabaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Far from UTC, so that local and UTC stamps cannot be mistaken for each other.
        setenv("TZ", "America/Adak", 1);
        // tzset makes the new zone take effect for mktime in secondsFromNowLocal within this
        // process.
        tzset();
        path = dir.path("basestation.sqb");
        createBaseStationFile(path);
    }
    void TearDown() override { unsetenv("TZ"); }

    TempDir dir;
    std::string path;
};

// Reads a stored "YYYY-MM-DD HH:MM:SS" as local time and returns how many seconds it lies from
// now, in either direction. An unparseable value returns 2^30, which is beyond every tolerance the
// tests use, so it fails them.
long secondsFromNowLocal(const std::string& stored) {
    struct tm calendar = {};
    if (strptime(stored.c_str(), "%Y-%m-%d %H:%M:%S", &calendar) == nullptr) return 1L << 30;
    // -1 lets mktime decide whether daylight time applies on that date.
    calendar.tm_isdst = -1;
    return std::labs(static_cast<long>(std::mktime(&calendar) - std::time(nullptr)));
}

}  // namespace

TEST_F(DatabaseTest, ARunRecordsOneClosedFlightPerVisitMatchingTheTraffic) {
    // 16 aircraft in 24000 frames, about 1500 frames each.
    const Traffic traffic = simulate(dir, 16, 24000);
    ASSERT_EQ(traffic.callsigns.size(), 16u);
    const int in = freeTcpPort();
    SkyloomProcess relay(
        {"--web", std::to_string(freeTcpPort()), "--db", path, "--inServer", std::to_string(in)});
    ASSERT_TRUE(relay.waitForOutput("inServer(" + std::to_string(in) + ") started")) << relay.output();
    TcpPeer receiver;
    ASSERT_TRUE(receiver.connect(in));
    receiver.sendAll(traffic.frames);
    // Polls the file until 16 flight rows exist; only then is the stop sent, so the count is not
    // cut short.
    ASSERT_TRUE(waitForValue(path, "SELECT COUNT(*) FROM Flights", 16)) << relay.output();
    relay.signal(SIGTERM);
    ASSERT_EQ(relay.waitExit(), 0) << relay.output();
    EXPECT_EQ(relay.output().find("ERROR"), std::string::npos) << relay.output();

    SqlFile f(path);
    // Exactly one session row, with id 1 and location 1, closed at shutdown.
    EXPECT_EQ(f.rows("SELECT SessionID,LocationID,EndTime IS NOT NULL FROM Sessions"),
              std::vector<std::string>{"1|1|1"});
    EXPECT_LE(secondsFromNowLocal(f.value("SELECT EndTime FROM Sessions")), 30);
    EXPECT_EQ(f.number("SELECT COUNT(*) FROM Flights"), 16);
    EXPECT_EQ(f.number("SELECT COUNT(*) FROM Flights WHERE EndTime IS NULL"), 0);
    EXPECT_EQ(f.number("SELECT COUNT(DISTINCT AircraftID) FROM Flights"), 16);
    // A flight ends at its last message, which may come before the worker got to open its row.
    EXPECT_EQ(
        f.number(
            "SELECT COUNT(*) FROM Flights WHERE SessionID<>1 OR EndTime<DATETIME(StartTime,'-10 seconds')"),
        0);
    // Joins each flight to its aircraft. The expected row is address|callsign|squawk|1|1|1; the
    // squawk is compared as an integer, so a truth value of "0123" must be stored as 123. RTRIM
    // removes any padding from the stored callsign.
    const auto rows = f.rows(
        "SELECT a.ModeS,RTRIM(f.Callsign),f.LastSquawk,f.NumADSBMsgRec>0,f.NumPosMsgRec>0,a.ModeSCountry IS "
        "NOT NULL "
        "FROM Flights f JOIN Aircraft a USING (AircraftID) ORDER BY a.ModeS");
    ASSERT_EQ(rows.size(), 16u);
    for (const std::string& row : rows) {
        const std::string modeS = row.substr(0, 6);
        ASSERT_EQ(traffic.callsigns.count(modeS), 1u) << row;
        EXPECT_EQ(row, modeS + "|" + traffic.callsigns.at(modeS) + "|" +
                           std::to_string(std::stoi(traffic.squawks.at(modeS))) + "|1|1|1");
    }
    // Aircraft rows are stamped in UTC, flights in local time (here 9 or 10 hours behind).
    const std::string created = f.value("SELECT MIN(FirstCreated) FROM Aircraft");
    const std::string started = f.value("SELECT MIN(StartTime) FROM Flights");
    EXPECT_LE(secondsFromNowLocal(started), 60) << started;
    // Read as local time, a UTC stamp in Adak lies 9 or 10 hours in the future, so it must be at
    // least 8 hours from now.
    EXPECT_GE(secondsFromNowLocal(created), 8 * 3600) << created;
}

TEST_F(DatabaseTest, AReadOnlyFileIsLeftByteIdentical) {
    const Traffic traffic = simulate(dir, 6, 6000);
    ASSERT_EQ(traffic.callsigns.size(), 6u);
    const std::string known = traffic.callsigns.begin()->first;
    {
        SqlFile f(path);
        // Seeds one location and one aircraft with the registration "REG", which the relay can
        // only learn by reading this file.
        f.exec("INSERT INTO Locations VALUES (1,'Home',0,0,0);");
        f.exec("INSERT INTO Aircraft (ModeS,Registration,FirstCreated,LastModified) VALUES ('" + known +
               "','REG','x','x');");
    }
    const std::string before = fileBytes(path);
    const int in = freeTcpPort();
    const int web = freeTcpPort();
    SkyloomProcess relay({"--web", std::to_string(web), "--dbro", path, "--inServer", std::to_string(in)});
    ASSERT_TRUE(relay.waitForOutput("inServer(" + std::to_string(in) + ") started")) << relay.output();
    TcpPeer receiver;
    ASSERT_TRUE(receiver.connect(in));
    receiver.sendAll(traffic.frames);
    receiver.close();
    // The traffic went through: every aircraft is listed, and the one in the file was looked up there.
    const auto registration = [&](const AircraftList& list) {
        const auto it = list.find(known);
        // Gives an empty string when the aircraft is not listed yet or has no RG field, so the
        // poll below keeps waiting.
        return it == list.end() || it->second.count("RG") == 0 ? std::string() : it->second.at("RG");
    };
    // Polls the web port until every aircraft is listed and the seeded one shows its registration,
    // which proves the read-only file was actually read.
    const AircraftList aircraft = pollAircraft(web, [&](AircraftList& list) {
        return list.size() == traffic.callsigns.size() && registration(list) == "REG";
    });
    EXPECT_EQ(aircraft.size(), traffic.callsigns.size()) << relay.output();
    EXPECT_EQ(registration(aircraft), "REG");
    relay.signal(SIGTERM);
    ASSERT_EQ(relay.waitExit(), 0) << relay.output();
    EXPECT_EQ(relay.output().find("ERROR"), std::string::npos) << relay.output();
    EXPECT_EQ(fileBytes(path), before);
    // A SQLite rollback journal exists beside the file only while a write is under way or was left
    // unfinished.
    EXPECT_FALSE(fileExists(path + "-journal"));
}

TEST_F(DatabaseTest, AMissingFileEndsStartUpAndIsNotCreated) {
    // Both options must refuse to create the file: exit code 1, exactly one error line, and
    // SQLite's own message with code 14.
    for (const char* option : {"--db", "--dbro"}) {
        const std::string missing = dir.path("missing.sqb");
        std::string out;
        EXPECT_EQ(runSkyloom({"--web", std::to_string(freeTcpPort()), option, missing}, out), 1) << out;
        EXPECT_EQ(countLines(out, "ERROR    sqlite3_open " + missing + " unable to open database file 14"), 1)
            << out;
        EXPECT_EQ(countLines(out, "ERROR"), 1) << out;
        EXPECT_FALSE(fileExists(missing));
    }
}

TEST_F(DatabaseTest, WithoutAWebPortNoDatabaseIsTouched) {
    const std::string missing = dir.path("missing.sqb");
    // No --web is given; waiting for ") started" confirms that start-up has finished before the
    // stop, so the missing file shows the database was never opened.
    SkyloomProcess relay({"--db", missing, "--inServer", std::to_string(freeTcpPort())});
    ASSERT_TRUE(relay.waitForOutput(") started")) << relay.output();
    relay.signal(SIGTERM);
    EXPECT_EQ(relay.waitExit(), 0);
    EXPECT_FALSE(fileExists(missing));
}
