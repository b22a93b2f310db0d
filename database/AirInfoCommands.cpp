#include <sqlite3.h>

#include <ctime>
#include <list>
#include <mutex>
#include <unordered_set>
#include <vector>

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

void AirInfo::writeClosedFlights(const std::vector<std::shared_ptr<AirInfoCommand>>& batch) {
    BaseStationDb* db = application->baseStationDb.get();
    if (db == nullptr || db->isReadOnly()) return;
    if (batch.size() == 1) {
        db->closeFlights(batch.front()->records);
        return;
    }
    std::list<FlightRecord> all;
    for (const auto& command : batch) all.insert(all.end(), command->records.begin(), command->records.end());
    if (db->closeFlights(all)) return;
    // One failing record must not cost the others their flights: each job on its own again.
    for (const auto& command : batch) db->closeFlights(command->records);
}

struct AirInfo::Lookup {
    explicit Lookup(uint32_t icao) : icao(icao) {}
    uint32_t icao;
    int64_t aircraftId = 0;
    std::unique_ptr<AircraftInfo> info;
    bool wantFlight = false;
    int64_t flightId = 0;
};

void AirInfo::lookUpAircraft(const std::vector<uint32_t>& icaos) {
    BaseStationDb* db = application->baseStationDb.get();
    // While the system stops the table is already empty: no visit is left to record.
    if (db == nullptr || stopping) return;
    std::vector<Lookup> lookups;
    lookups.reserve(icaos.size());
    for (uint32_t icao : icaos) lookups.emplace_back(icao);
    if (lookups.size() == 1 || db->isReadOnly()) {
        readAndOpen(lookups);
    } else {
        try {
            db->beginTransaction();
            readAndOpen(lookups);
            db->commitTransaction();
        } catch (const BaseStationDbException&) {
            // Logged where it arose. One at a time again, so that a failing aircraft costs
            // only its own look-up.
            db->rollback();
            for (uint32_t icao : icaos) {
                try {
                    lookUpAircraft({icao});
                } catch (const BaseStationDbException&) {
                }
            }
            return;
        }
    }
    handOverFlights(lookups);
}

void AirInfo::readAndOpen(std::vector<Lookup>& lookups) {
    BaseStationDb& db = *application->baseStationDb;
    for (Lookup& lookup : lookups) lookup.info = db.getAircraftInfo(lookup.icao, lookup.aircraftId);
    AircraftTable* table = tableOf(application);
    if (table == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(table->lock);
        table->removeExpired(nowSeconds());
        std::unordered_set<uint32_t> flightDue;
        for (Lookup& lookup : lookups) {
            // No map: a read-only file does not know the aircraft.
            if (!lookup.info) continue;
            Aircraft* a = findAircraft(*table, lookup.icao);
            if (a == nullptr) continue;
            if (!lookup.info->empty()) {
                const uint32_t version = ++table->changeCounter;
                if (!closedByExpiry(*a)) {
                    for (const auto& entry : *lookup.info)
                        a->infoFieldEntry(entry.first).set(entry.second, version, 0);
                }
            }
            // A flight only for an aircraft still on its visit, and never a second one.
            lookup.wantFlight = !closedByExpiry(*a) && !a->flightOpen && flightDue.insert(lookup.icao).second;
        }
    }
    if (db.isReadOnly()) return;
    for (Lookup& lookup : lookups) {
        if (lookup.wantFlight && !stopping) lookup.flightId = db.openFlight(lookup.aircraftId);
    }
}

void AirInfo::handOverFlights(std::vector<Lookup>& lookups) {
    AircraftTable* table = tableOf(application);
    std::list<FlightRecord> orphans;
    if (table != nullptr) {
        std::lock_guard<std::mutex> guard(table->lock);
        for (const Lookup& lookup : lookups) {
            if (lookup.flightId == 0) continue;
            Aircraft* a = findAircraft(*table, lookup.icao);
            if (a != nullptr && !closedByExpiry(*a) && !a->flightOpen) {
                a->flightId = lookup.flightId;
                a->flightOpen = true;
                continue;
            }
            // The aircraft left (or its visit ended) while the row was being opened: nobody
            // else will close it.
            FlightRecord record = a != nullptr ? a->flight : FlightRecord();
            record.FlightID = lookup.flightId;
            if (record.EndTime == 0) record.EndTime = nowSeconds();
            orphans.push_back(std::move(record));
        }
    }
    if (!orphans.empty()) application->baseStationDb->closeFlights(orphans);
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
