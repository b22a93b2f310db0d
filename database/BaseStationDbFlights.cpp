/*
 * Writes flight rows to the BaseStation file. openFlight inserts a row for an aircraft under the
 * open session. closeFlights updates a list of rows with end time, message counters, first and
 * last readings and callsign, all inside one IMMEDIATE transaction. bindFlight maps a FlightRecord
 * onto the 33 placeholders of kCloseFlightSql, turning unreceived values into NULL and unreceived
 * flags into 0. Any failed write rolls the whole list back; a lock failure is then rethrown, and
 * other failures return false.
 */
#include <sqlite3.h>

#include "core/Logger.h"
#include "database/BaseStationDb.h"

namespace {
// The placeholder order fixes bindFlight's indexes. 1 is the end time in Unix seconds, stored as
// local time; 2 to 12 are the counters, 33 is the FlightID.
const char* const kCloseFlightSql =
    "UPDATE Flights SET EndTime=DATETIME(DATETIME(?, "
    "'unixepoch'),'localtime'),NumPosMsgRec=?,NumADSBMsgRec=?,"
    "NumModeSMsgRec=?,NumIDMsgRec=?,NumSurPosMsgRec=?,NumAirPosMsgRec=?,NumAirVelMsgRec=?,NumSurAltMsgRec=?,"
    "NumSurIDMsgRec=?,NumAirToAirMsgRec=?,NumAirCallRepMsgRec=?,FirstIsOnGround=?,LastIsOnGround=?,FirstLat=?"
    ","
    "FirstLon=?,LastLat=?,LastLon=?,FirstGroundSpeed=?,LastGroundSpeed=?,FirstAltitude=?,LastAltitude=?,"
    "FirstVerticalRate=?,LastVerticalRate=?,FirstTrack=?,LastTrack=?,FirstSquawk=?,LastSquawk=?,HadAlert=?,"
    "HadEmergency=?,HadSpi=?,Callsign=? WHERE FlightID=?;";

// The squawk's four octal digits as the decimal number the table shows; a digit above 7
// cannot be a Mode A digit and counts as 0.
int squawkNumber(int32_t squawk) {
    int number = 0;
    // Reads four 4-bit groups from the top, and bits above 15 are ignored: 0x7700 gives 7,7,0,0
    // and the number 7700, while 0x1280 gives 1,2,0,0 and the number 1200.
    for (int shift = 12; shift >= 0; shift -= 4) {
        const int digit = (squawk >> shift) & 0xF;
        number = number * 10 + (digit > 7 ? 0 : digit);
    }
    return number;
}

// A flag that was never received is stored as 0.
void bindFlag(sqlite3_stmt* s, int index, const Recorded<uint8_t>& flag) {
    sqlite3_bind_int(s, index, flag.valid ? flag.value : 0);
}
// Serves coordinates, speeds and tracks of any numeric type; a missing value becomes NULL, not 0,
// so "never received" stays distinct from a real zero.
template <typename T>
void bindReal(sqlite3_stmt* s, int index, const Recorded<T>& value) {
    if (value.valid) {
        sqlite3_bind_double(s, index, static_cast<double>(value.value));
    } else {
        sqlite3_bind_null(s, index);
    }
}
void bindInt(sqlite3_stmt* s, int index, const Recorded<int32_t>& value) {
    if (value.valid) {
        sqlite3_bind_int(s, index, value.value);
    } else {
        sqlite3_bind_null(s, index);
    }
}
void bindSquawk(sqlite3_stmt* s, int index, const Recorded<int32_t>& squawk) {
    if (squawk.valid) {
        sqlite3_bind_int(s, index, squawkNumber(squawk.value));
    } else {
        sqlite3_bind_null(s, index);
    }
}

void bindFlight(sqlite3_stmt* s, const FlightRecord& r) {
    sqlite3_bind_int64(s, 1, r.EndTime);
    // The eleven counters take indexes 2 to 12 in the SET list's order; reordering either side
    // breaks the match.
    const uint32_t counters[] = {r.NumPosMsgRec,      r.NumADSBMsgRec,      r.NumModeSMsgRec,
                                 r.NumIDMsgRec,       r.NumSurPosMsgRec,    r.NumAirPosMsgRec,
                                 r.NumAirVelMsgRec,   r.NumSurAltMsgRec,    r.NumSurIDMsgRec,
                                 r.NumAirToAirMsgRec, r.NumAirCallRepMsgRec};
    int index = 2;
    // Binding as 64-bit keeps counts above the signed 32-bit range positive.
    for (uint32_t counter : counters) sqlite3_bind_int64(s, index++, counter);
    bindFlag(s, 13, r.FirstIsOnGround);
    bindFlag(s, 14, r.LastIsOnGround);
    bindReal(s, 15, r.FirstLat);
    bindReal(s, 16, r.FirstLon);
    bindReal(s, 17, r.LastLat);
    bindReal(s, 18, r.LastLon);
    bindReal(s, 19, r.FirstGroundSpeed);
    bindReal(s, 20, r.LastGroundSpeed);
    bindInt(s, 21, r.FirstAltitude);
    bindInt(s, 22, r.LastAltitude);
    bindInt(s, 23, r.FirstVerticalRate);
    bindInt(s, 24, r.LastVerticalRate);
    bindReal(s, 25, r.FirstTrack);
    bindReal(s, 26, r.LastTrack);
    bindSquawk(s, 27, r.FirstSquawk);
    bindSquawk(s, 28, r.LastSquawk);
    bindFlag(s, 29, r.HadAlert);
    bindFlag(s, 30, r.HadEmergency);
    bindFlag(s, 31, r.HadSpi);
    if (r.Callsign.valid) {
        sqlite3_bind_text(s, 32, r.Callsign.value.data(), static_cast<int>(r.Callsign.value.size()),
                          SQLITE_TRANSIENT);
    } else {
        sqlite3_bind_null(s, 32);
    }
    sqlite3_bind_int64(s, 33, r.FlightID);
}
}  // namespace

// Needs an open session, whose id goes on the row, and throws otherwise. A startedAt of 0 means
// now; any other value is Unix seconds stored as local time. Returns the new FlightID.
int64_t BaseStationDb::openFlight(int64_t aircraftId, uint32_t startedAt) {
    requireOpen();
    if (!sessionOpen) {
        logError("Session not open");
        throw BaseStationDbException("Session not open");
    }
    Logger::debugLazy([&] { return "openFlight aircraftId " + std::to_string(aircraftId); });
    // A flight whose row could not be written when it began (the file was locked) keeps its start.
    DbStatement insert(*this, startedAt == 0 ? "INSERT INTO Flights (SessionID,AircraftID,StartTime) "
                                               "VALUES(?,?,DATETIME('now', 'localtime'));"
                                             : "INSERT INTO Flights (SessionID,AircraftID,StartTime) "
                                               "VALUES(?,?,DATETIME(?, 'unixepoch', 'localtime'));");
    sqlite3_bind_int64(insert.get(), 1, sessionId);
    sqlite3_bind_int64(insert.get(), 2, aircraftId);
    if (startedAt != 0) sqlite3_bind_int64(insert.get(), 3, startedAt);
    insert.step();
    return lastInsertRowId();
}

void BaseStationDb::writeFlight(const FlightRecord& record) {
    Logger::debugLazy([&] { return "closeFlight flightId " + std::to_string(record.FlightID); });
    DbStatement update(*this, kCloseFlightSql);
    bindFlight(update.get(), record);
    update.step();
}

void BaseStationDb::beginTransaction() {
    requireOpen();
    // IMMEDIATE takes the write lock at once, so a lock held elsewhere shows up here rather than
    // partway through the writes.
    execute("BEGIN IMMEDIATE;");
}

void BaseStationDb::commitTransaction() {
    execute("COMMIT;");
}

void BaseStationDb::rollback() {
    // A failure that already ended the transaction (a trigger's RAISE(ROLLBACK), a full disk)
    // leaves nothing to roll back.
    if (sqlite3_get_autocommit(db)) return;
    execute("ROLLBACK;");
}

// All records are written or none: the first failing record rolls back those already updated.
bool BaseStationDb::closeFlights(const std::list<FlightRecord>& records) {
    requireOpen();
    execute("BEGIN IMMEDIATE;");
    for (const FlightRecord& record : records) {
        try {
            writeFlight(record);
        } catch (const BaseStationDbException& failure) {
            logError("Error save - rollback");
            rollback();
            // A lock failure is passed on after the rollback, leaving nothing written, so the
            // whole list can be written again; any other failure returns false.
            if (dynamic_cast<const BaseStationDbLockedException*>(&failure)) throw;
            return false;
        }
    }
    try {
        execute("COMMIT;");
    } catch (const BaseStationDbException& failure) {
        logError("Error commit - rollback");
        rollback();
        if (dynamic_cast<const BaseStationDbLockedException*>(&failure)) throw;
        return false;
    }
    return true;
}
