#pragma once

// Header-only, so that unit tests, end-to-end tests and benchmarks share it.

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/tests/FileBytes.h"
#include "tests/support/WaitUntil.h"

namespace testsupport {

// The BaseStation tables with the columns the system reads and writes, plus a few of the
// others a real file carries, and the indexes a real file has.
constexpr const char* kBaseStationSchema = R"sql(
CREATE TABLE Locations (LocationID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, LocationName VARCHAR(20) NOT NULL,
  Latitude REAL NOT NULL, Longitude REAL NOT NULL, Altitude REAL NOT NULL);
CREATE TABLE Sessions (SessionID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, LocationID INTEGER NOT NULL,
  StartTime DATETIME NOT NULL, EndTime DATETIME,
  FOREIGN KEY (LocationID) REFERENCES Locations(LocationID));
CREATE TABLE Aircraft (AircraftID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, FirstCreated DATETIME NOT NULL,
  LastModified DATETIME NOT NULL, ModeS VARCHAR(6) NOT NULL UNIQUE, ModeSCountry VARCHAR(24), Country VARCHAR(24),
  Registration VARCHAR(20), Status VARCHAR(10), Manufacturer VARCHAR(60), ICAOTypeCode VARCHAR(10), Type VARCHAR(40),
  SerialNo VARCHAR(30), PopularName VARCHAR(40), GenericName VARCHAR(40), AircraftClass VARCHAR(10),
  Engines VARCHAR(40), OwnershipStatus VARCHAR(10), RegisteredOwners VARCHAR(100), MTOW VARCHAR(10),
  TotalHours VARCHAR(20), YearBuilt VARCHAR(4), UserNotes VARCHAR(300), Interested BOOLEAN NOT NULL DEFAULT 0,
  UserTag VARCHAR(5), InfoUrl VARCHAR(150), OperatorFlagCode VARCHAR(20));
CREATE TABLE Flights (FlightID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, SessionID INTEGER NOT NULL,
  AircraftID INTEGER NOT NULL, StartTime DATETIME NOT NULL, EndTime DATETIME, Callsign VARCHAR(20),
  NumPosMsgRec INTEGER, NumADSBMsgRec INTEGER, NumModeSMsgRec INTEGER, NumIDMsgRec INTEGER,
  NumSurPosMsgRec INTEGER, NumAirPosMsgRec INTEGER, NumAirVelMsgRec INTEGER, NumSurAltMsgRec INTEGER,
  NumSurIDMsgRec INTEGER, NumAirToAirMsgRec INTEGER, NumAirCallRepMsgRec INTEGER,
  FirstIsOnGround BOOLEAN NOT NULL DEFAULT 0, LastIsOnGround BOOLEAN NOT NULL DEFAULT 0,
  FirstLat REAL, LastLat REAL, FirstLon REAL, LastLon REAL, FirstGroundSpeed REAL, LastGroundSpeed REAL,
  FirstAltitude INTEGER, LastAltitude INTEGER, FirstVerticalRate INTEGER, LastVerticalRate INTEGER,
  FirstTrack REAL, LastTrack REAL, FirstSquawk INTEGER, LastSquawk INTEGER,
  HadAlert BOOLEAN NOT NULL DEFAULT 0, HadEmergency BOOLEAN NOT NULL DEFAULT 0, HadSpi BOOLEAN NOT NULL DEFAULT 0,
  UserNotes VARCHAR(300),
  FOREIGN KEY (SessionID) REFERENCES Sessions(SessionID), FOREIGN KEY (AircraftID) REFERENCES Aircraft(AircraftID));
CREATE INDEX FlightsAircraftID ON Flights(AircraftID);
CREATE INDEX FlightsSessionID ON Flights(SessionID);
)sql";

// The flight-route file.
constexpr const char* kFlightRouteSchema =
    "CREATE TABLE FlightRoute (flight TEXT NOT NULL, route TEXT, updatetime INTEGER NOT NULL);"
    "CREATE INDEX FlightRouteFlight ON FlightRoute(flight);";

// An open connection to a test file; every failure throws.
class SqlFile {
  public:
    explicit SqlFile(const std::string& path, bool create = false) {
        const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
        if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) fail("open " + path);
        // A test reading while the server writes waits its turn.
        sqlite3_busy_timeout(db, 5000);
    }
    ~SqlFile() { sqlite3_close(db); }
    SqlFile(const SqlFile&) = delete;
    SqlFile& operator=(const SqlFile&) = delete;

    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::string text = message ? message : "?";
            sqlite3_free(message);
            throw std::runtime_error(sql + ": " + text);
        }
    }
    // Every row of a query, columns joined by "|", NULL written as "NULL".
    std::vector<std::string> rows(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) fail(sql);
        std::vector<std::string> out;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < sqlite3_column_count(s); ++c) {
                if (c) row += "|";
                const unsigned char* text = sqlite3_column_text(s, c);
                row += text ? reinterpret_cast<const char*>(text) : "NULL";
            }
            out.push_back(row);
        }
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE) fail(sql);
        return out;
    }
    // The first column of the first row ("" without a row).
    std::string value(const std::string& sql) {
        auto all = rows(sql);
        if (all.empty()) return "";
        return all.front().substr(0, all.front().find('|'));
    }
    long long number(const std::string& sql) { return std::atoll(value(sql).c_str()); }
    sqlite3* handle() { return db; }

  private:
    [[noreturn]] void fail(const std::string& what) {
        throw std::runtime_error(what + ": " + sqlite3_errmsg(db));
    }
    sqlite3* db = nullptr;
};

// Creates a BaseStation file (tables only) at `path`.
inline void createBaseStationFile(const std::string& path, const std::string& schema = kBaseStationSchema) {
    SqlFile file(path, true);
    file.exec(schema);
}

// Polls a query of the file at `path` until it gives `expected`; false when the time ran out first.
inline bool waitForValue(const std::string& path, const std::string& sql, long long expected,
                         std::chrono::seconds limit = std::chrono::seconds(30)) {
    return waitUntil([&] { return SqlFile(path).number(sql) == expected; }, limit,
                     std::chrono::milliseconds(100));
}

// A fresh directory under /tmp, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/skyloom-db-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
        dir = pattern;
    }
    ~TempDir() { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    const std::string& str() const { return dir; }

  private:
    std::string dir;
};

inline bool fileExists(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

}  // namespace testsupport
