#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/ThrottledError.h"
#include "core/aircraft/FlightRecord.h"
#include "database/BaseStationDbException.h"

class Configuration;
class PhotoLocator;
struct sqlite3;
struct sqlite3_stmt;

// Stored facts of one aircraft by info field id.
using AircraftInfo = std::unordered_map<unsigned, std::string>;

// The record of a run in a BaseStation-format SQLite file: the session, the aircraft heard and
// one Flights row per visit. The file and its tables must exist; nothing here creates them.
// No lock of its own: the main thread uses it before the worker starts and after it ends.
class BaseStationDb {
  public:
    BaseStationDb(const Configuration& configuration, bool readOnly);
    ~BaseStationDb();
    BaseStationDb(const BaseStationDb&) = delete;
    BaseStationDb& operator=(const BaseStationDb&) = delete;

    // Opens the existing file read-write, or read-only; "" leaves the database closed.
    void open(const std::string& path);
    // Closes the session row and the file; safe when closed.
    void close();

    void openSession();
    void closeSession();

    // Opens a Flights row of this session for the aircraft and returns its FlightID. It starts
    // now, or at `startedAt` (Unix seconds) when that is given.
    int64_t openFlight(int64_t aircraftId, uint32_t startedAt = 0);
    // Writes the closing values of every record in one transaction; a failure rolls all back
    // (logged) and gives false. A file locked by another program throws
    // BaseStationDbLockedException after the rollback: the batch can be written again later.
    bool closeFlights(const std::list<FlightRecord>& records);

    // A transaction around several look-ups, so that they share one write to the disk.
    void beginTransaction();
    void commitTransaction();
    // Rolls back the transaction when one is still open.
    void rollback();

    // The stored facts of the aircraft, after inserting an unknown one into a writable file;
    // null when a read-only file does not know it.
    std::unique_ptr<AircraftInfo> getAircraftInfo(uint32_t icao, int64_t& aircraftId);

    // The web address of the photograph named `name`, "" when there is none.
    std::string findPhoto(const std::string& name) const;
    // Where photographs are looked for once the web set-up has made it; the configured
    // pictures directory until then.
    const PhotoLocator* photoLocator = nullptr;
    // The web address of the silhouette of a type code, "" when there is none.
    std::string findSilhouette(const std::string& typeCode) const;
    // The Aircraft table's key: six upper-case hexadecimal digits.
    static std::string modeSText(uint32_t icao);

    // Writes the counts of repeated errors whose second is over; cheap while none is owed, for
    // the worker to call between commands.
    void flushErrorLines() { errorLines.flush(); }

    bool isOpen() const { return db != nullptr; }
    // The path of the open file ("" while closed), for the log lines.
    const std::string& fileName() const { return file; }
    bool isReadOnly() const { return readOnly; }
    bool isSessionOpen() const { return sessionOpen; }
    int64_t currentLocationId() const { return locationId; }
    int64_t currentSessionId() const { return sessionId; }

  private:
    friend class DbStatement;

    void requireOpen() const;
    // Whether a result means that another connection holds the lock.
    static bool isLocked(int result);
    // " (file <path>)": every error line names the file it is about.
    std::string inFile() const;
    // Every error line of the file: a failure that repeats (a trigger that refuses each new
    // aircraft, a full disk) is written a few times a second, and beyond that counted.
    void logError(const std::string& text);
    // DbStatement routines: each failure is logged once and thrown; a lock that outlasts the
    // busy wait as BaseStationDbLockedException.
    sqlite3_stmt* prepare(const std::string& sql);
    int step(sqlite3_stmt* statement);
    void execute(const char* sql);
    std::string errorText(const std::string& what);
    void finalize(sqlite3_stmt* statement);
    int64_t lastInsertRowId();

    void writeFlight(const FlightRecord& record);
    void readStoredAircraft(sqlite3_stmt* row, uint32_t icao, AircraftInfo& info);
    void addSeenCount(int64_t aircraftId, AircraftInfo& info);
    int64_t insertAircraft(uint32_t icao, const std::string& country);
    int64_t selectAircraftId(const std::string& modeS);

    sqlite3* db = nullptr;
    std::string file;
    int64_t locationId = 0;
    int64_t sessionId = 0;
    bool sessionOpen = false;
    bool readOnly;
    const Configuration& configuration;
    ThrottledErrors errorLines;
};

// A prepared statement finalized when it goes out of scope.
class DbStatement {
  public:
    DbStatement(BaseStationDb& owner, const std::string& sql) : owner(owner), handle(owner.prepare(sql)) {}
    ~DbStatement() {
        if (handle) owner.finalize(handle);
    }
    DbStatement(const DbStatement&) = delete;
    DbStatement& operator=(const DbStatement&) = delete;

    sqlite3_stmt* get() const { return handle; }
    // Steps with the busy retry; a failure finalizes the statement and throws.
    int step() {
        try {
            return owner.step(handle);
        } catch (...) {
            handle = nullptr;  // finalized by the failed step
            throw;
        }
    }

  private:
    BaseStationDb& owner;
    sqlite3_stmt* handle;
};
