#include <sqlite3.h>

#include <ctime>
#include <mutex>

#include "core/Application.h"
#include "core/Logger.h"
#include "core/aircraft/AircraftTable.h"
#include "core/aircraft/Stats.h"
#include "database/AirInfo.h"
#include "database/BaseStationDb.h"

// The aircraft table is locked only for the in-memory write-back, never across a database
// call: the main thread updates the same records under that lock.

namespace {
const char* const kRouteSql =
    "SELECT route FROM FlightRoute WHERE flight = ? ORDER BY updatetime DESC LIMIT 1;";

uint32_t nowSeconds() {
    return static_cast<uint32_t>(std::time(nullptr));
}

// Its flight was closed by expiry: nothing more is written into it.
bool closedByExpiry(const Aircraft& a) {
    return a.isRemove.isSet() && a.isRemove.value == 1;
}

AircraftTable* tableOf(Application* application) {
    return application->stats ? application->stats->aircraftTable.get() : nullptr;
}

Aircraft* findAircraft(AircraftTable& table, uint32_t icao) {
    auto found = table.aircraft.find(icao);
    return found == table.aircraft.end() ? nullptr : found->second.get();
}
}  // namespace

void AirInfo::writeClosedFlights(const AirInfoCommand& command) {
    BaseStationDb* db = application->baseStationDb.get();
    if (db == nullptr || db->isReadOnly()) return;
    db->closeFlights(command.records);
}

void AirInfo::lookUpAircraft(const AirInfoCommand& command) {
    BaseStationDb* db = application->baseStationDb.get();
    // While the system stops the table is already empty: no visit is left to record.
    if (db == nullptr || stopping) return;
    const uint32_t icao = static_cast<uint32_t>(command.icao);
    int64_t aircraftId = 0;
    std::unique_ptr<AircraftInfo> info = db->getAircraftInfo(icao, aircraftId);
    if (!info) return;

    AircraftTable* table = tableOf(application);
    if (table == nullptr) return;
    bool wantFlight = false;
    {
        std::lock_guard<std::mutex> guard(table->lock);
        table->removeExpired(nowSeconds());
        Aircraft* a = findAircraft(*table, icao);
        if (a != nullptr) {
            if (!info->empty()) {
                const uint32_t version = ++table->changeCounter;
                if (!closedByExpiry(*a)) {
                    for (const auto& entry : *info)
                        a->infoFieldEntry(entry.first).set(entry.second, version, 0);
                }
            }
            // A flight only for an aircraft still on its visit, and never a second one.
            wantFlight = !closedByExpiry(*a) && !a->flightOpen;
        }
    }
    if (!wantFlight || db->isReadOnly() || stopping) return;

    const int64_t flightId = db->openFlight(aircraftId);
    FlightRecord orphan;
    {
        std::lock_guard<std::mutex> guard(table->lock);
        Aircraft* a = findAircraft(*table, icao);
        if (a != nullptr && !closedByExpiry(*a) && !a->flightOpen) {
            a->flightId = flightId;
            a->flightOpen = true;
            return;
        }
        if (a != nullptr) orphan = a->flight;
    }
    // The aircraft left (or its visit ended) while the row was being opened: nobody else
    // will close it.
    orphan.FlightID = flightId;
    if (orphan.EndTime == 0) orphan.EndTime = nowSeconds();
    db->closeFlights({orphan});
}

void AirInfo::lookUpRoute(const AirInfoCommand& command) {
    if (routeDb == nullptr) return;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(routeDb, kRouteSql, -1, &statement, nullptr) != SQLITE_OK) {
        Logger::error(std::string("sqlite3_prepare_v2() ") + kRouteSql + " " + sqlite3_errmsg(routeDb));
        sqlite3_finalize(statement);
        return;
    }
    sqlite3_bind_text(statement, 1, command.flight.data(), static_cast<int>(command.flight.size()),
                      SQLITE_TRANSIENT);
    const int result = sqlite3_step(statement);
    bool found = false;
    std::string route;
    if (result == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL) {
        found = true;
        const unsigned char* text = sqlite3_column_text(statement, 0);
        route.assign(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
    } else if (result != SQLITE_ROW && result != SQLITE_DONE) {
        Logger::error(std::string("sqlite3_step() ") + sqlite3_errmsg(routeDb) + " " +
                      std::to_string(sqlite3_errcode(routeDb)));
    }
    const int finalized = sqlite3_finalize(statement);
    if (finalized != SQLITE_OK && finalized != result) Logger::error("sqlite3_finalize()");
    AircraftTable* table = tableOf(application);
    if (!found || table == nullptr) return;

    std::lock_guard<std::mutex> guard(table->lock);
    table->removeExpired(nowSeconds());
    Aircraft* a = findAircraft(*table, static_cast<uint32_t>(command.icao));
    if (a == nullptr) return;
    const uint32_t version = ++table->changeCounter;
    if (!closedByExpiry(*a)) a->route.set(route, version, 0);
}
