/*
 * Opens and closes the Sessions row under which flights are written. openSession reuses the newest
 * Locations row, or adds a 'Home' one at 0,0 when none exists, then inserts a session and keeps
 * its id. closeSession stamps its end time. Both do nothing on a read-only file.
 */
#include <sqlite3.h>

#include "core/Logger.h"
#include "database/BaseStationDb.h"

void BaseStationDb::openSession() {
    requireOpen();
    if (readOnly) return;
    // Reopening first ends the current session, so that row gets its end time.
    if (sessionOpen) closeSession();
    {
        DbStatement select(*this, "SELECT LocationID FROM Locations ORDER BY LocationID DESC LIMIT 1;");
        if (select.step() == SQLITE_ROW) {
            locationId = sqlite3_column_int64(select.get(), 0);
        } else {
            execute(
                "INSERT INTO Locations (LocationName,Latitude,Longitude,Altitude) VALUES "
                "('Home',0.0,0.0,0.0);");
            locationId = lastInsertRowId();
        }
    }
    Logger::debug("openSession locationId " + std::to_string(locationId));
    Logger::info("Open DB session");
    DbStatement insert(*this,
                       "INSERT INTO Sessions (LocationID,StartTime) VALUES(?,DATETIME('now', 'localtime'));");
    sqlite3_bind_int64(insert.get(), 1, locationId);
    insert.step();
    sessionId = lastInsertRowId();
    sessionOpen = true;
}

void BaseStationDb::closeSession() {
    requireOpen();
    // A session that never opened has no row to close.
    if (readOnly || !sessionOpen) return;
    Logger::info("Close DB session");
    // The flag drops before the update, so a failed update still leaves the session closed and a
    // later close does nothing.
    sessionOpen = false;
    DbStatement update(*this, "UPDATE Sessions SET EndTime=DATETIME('now', 'localtime') WHERE SessionID=?;");
    sqlite3_bind_int64(update.get(), 1, sessionId);
    update.step();
}
