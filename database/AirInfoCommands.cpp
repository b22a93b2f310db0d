#include <sqlite3.h>

#include <ctime>
#include <list>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "core/Logger.h"
#include "core/aircraft/AircraftTable.h"
#include "database/AirInfo.h"
#include "database/BaseStationDb.h"
#include "database/BaseStationDbException.h"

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

Aircraft* findAircraft(AircraftTable& table, uint32_t icao) {
    auto found = table.aircraft.find(icao);
    return found == table.aircraft.end() ? nullptr : found->second.get();
}
}  // namespace

void AirInfo::resolveHeldFlights(AirInfoCommand& command) {
    for (FlightRecord& record : command.records) {
        if (record.FlightID >= 0) continue;
        auto held = heldFlights.find(record.FlightID);
        if (held != heldFlights.end()) {
            record.FlightID = held->second;
            heldFlights.erase(held);
            continue;
        }
        // Its look-up failed or was given up: there is no row to close (0 matches none).
        errorLines.report(databaseFile() + " flight closing dropped: its flight row was never written");
        record.FlightID = 0;
    }
}

std::size_t AirInfo::writeClosedFlights(const Batch& batch) {
    BaseStationDb* db = baseStationDb;
    if (db == nullptr || db->isReadOnly()) return batch.size();
    for (const auto& command : batch) resolveHeldFlights(*command);
    try {
        if (batch.size() == 1) {
            db->closeFlights(batch.front()->records);
            return 1;
        }
        std::list<FlightRecord> all;
        for (const auto& command : batch)
            all.insert(all.end(), command->records.begin(), command->records.end());
        if (db->closeFlights(all)) return batch.size();
    } catch (const BaseStationDbLockedException&) {
        return 0;
    }
    // One failing record must not cost the others their flights: each job on its own again.
    for (std::size_t i = 0; i < batch.size(); ++i) {
        try {
            db->closeFlights(batch[i]->records);
        } catch (const BaseStationDbLockedException&) {
            return i;
        }
    }
    return batch.size();
}

struct AirInfo::Lookup {
    explicit Lookup(const AirInfoCommand& command)
        : icao(static_cast<uint32_t>(command.icao)),
          requested(command.requested),
          heldFlight(command.heldFlight) {}
    uint32_t icao;
    uint32_t requested;
    int64_t heldFlight;
    int64_t aircraftId = 0;
    std::unique_ptr<AircraftInfo> info;
    bool wantFlight = false;
    int64_t flightId = 0;
};

std::size_t AirInfo::lookUpAircraft(const Batch& batch) {
    BaseStationDb* db = baseStationDb;
    if (db == nullptr) return batch.size();
    std::vector<Lookup> lookups;
    lookups.reserve(batch.size());
    for (const auto& command : batch) {
        // While the system stops the table is already empty: a new visit has nothing left to
        // record. One that met the locked file is still written.
        if (!stopping || command->deferred) lookups.emplace_back(*command);
    }
    if (lookups.empty()) return batch.size();
    if (db->isReadOnly()) {
        readAndOpen(lookups);
        return batch.size();
    }
    // One transaction: look-ups queued together share one write to the disk, and a lock met
    // half way leaves nothing behind that a second try would write twice.
    try {
        db->beginTransaction();
        readAndOpen(lookups);
        db->commitTransaction();
    } catch (const BaseStationDbLockedException&) {
        db->rollback();
        return 0;
    } catch (const BaseStationDbException&) {
        // Logged where it arose. One at a time again, so that a failing aircraft costs only
        // its own look-up.
        db->rollback();
        if (batch.size() == 1) return 1;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (lookUpAircraft(Batch{batch[i]}) == 0) return i;
        }
        return batch.size();
    }
    handOverFlights(lookups);
    return batch.size();
}

void AirInfo::readAndOpen(std::vector<Lookup>& lookups) {
    BaseStationDb& db = *baseStationDb;
    for (Lookup& lookup : lookups) lookup.info = db.getAircraftInfo(lookup.icao, lookup.aircraftId);
    AircraftTable* table = aircraftTable;
    if (table == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(table->lock);
        table->removeExpired(nowSeconds());
        std::unordered_set<uint32_t> flightDue;
        for (Lookup& lookup : lookups) {
            // No map: a read-only file does not know the aircraft.
            if (!lookup.info) continue;
            Aircraft* a = findAircraft(*table, lookup.icao);
            if (a != nullptr && !lookup.info->empty()) {
                const uint32_t version = ++table->changeCounter;
                if (!closedByExpiry(*a)) {
                    for (const auto& entry : *lookup.info)
                        a->infoFieldEntry(entry.first).set(entry.second, version, 0);
                }
            }
            // A visit that began while the file was locked is owed its row, whatever became of it
            // (each stand-in is a visit of its own).
            if (lookup.heldFlight != 0) {
                flightDue.insert(lookup.icao);
                lookup.wantFlight = true;
                continue;
            }
            // A flight only for an aircraft still on its visit, and never a second one.
            lookup.wantFlight =
                a != nullptr && !closedByExpiry(*a) && !a->flightOpen && flightDue.insert(lookup.icao).second;
        }
    }
    if (db.isReadOnly()) return;
    for (Lookup& lookup : lookups) {
        if (!lookup.wantFlight || (stopping && lookup.heldFlight == 0)) continue;
        lookup.flightId = db.openFlight(lookup.aircraftId, lookup.heldFlight != 0 ? lookup.requested : 0);
    }
}

void AirInfo::handOverFlights(std::vector<Lookup>& lookups) {
    AircraftTable* table = aircraftTable;
    auto orphans = std::make_shared<AirInfoCommand>();
    {
        std::unique_lock<std::mutex> guard;
        if (table != nullptr) guard = std::unique_lock<std::mutex>(table->lock);
        for (const Lookup& lookup : lookups) {
            if (lookup.flightId == 0) continue;
            Aircraft* a = table != nullptr ? findAircraft(*table, lookup.icao) : nullptr;
            if (lookup.heldFlight != 0) {
                if (a != nullptr && a->flightOpen && a->flightId == lookup.heldFlight) {
                    a->flightId = lookup.flightId;
                } else {
                    // Its closing was posted under the stand-in and comes after this.
                    heldFlights[lookup.heldFlight] = lookup.flightId;
                }
                continue;
            }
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
            orphans->records.push_back(std::move(record));
        }
    }
    if (orphans->records.empty()) return;
    const Batch batch{orphans};
    if (runBatch(batch) == 0) deferFrom(batch, 0);
}

void AirInfo::holdFlights(const Batch& lookups) {
    BaseStationDb* db = baseStationDb;
    AircraftTable* table = aircraftTable;
    if (lookups.empty() || db == nullptr || db->isReadOnly() || table == nullptr) return;
    std::lock_guard<std::mutex> guard(table->lock);
    table->removeExpired(nowSeconds());
    for (const auto& command : lookups) {
        if (command->heldFlight != 0) continue;
        Aircraft* a = findAircraft(*table, static_cast<uint32_t>(command->icao));
        // The aircraft's visit goes on meanwhile; a stand-in id makes the table post its
        // closing like any other, and the worker puts the real row id in once it has one.
        if (a == nullptr || closedByExpiry(*a) || a->flightOpen) continue;
        command->heldFlight = nextStandIn--;
        a->flightId = command->heldFlight;
        a->flightOpen = true;
    }
}

void AirInfo::lookUpRoute(const AirInfoCommand& command) {
    if (routeDb == nullptr) return;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(routeDb, kRouteSql, -1, &statement, nullptr) != SQLITE_OK) {
        errorLines.report(std::string("sqlite3_prepare_v2() ") + kRouteSql + " " + sqlite3_errmsg(routeDb));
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
        errorLines.report(std::string("sqlite3_step() ") + sqlite3_errmsg(routeDb) + " " +
                          std::to_string(sqlite3_errcode(routeDb)));
    }
    const int finalized = sqlite3_finalize(statement);
    if (finalized != SQLITE_OK && finalized != result) errorLines.report("sqlite3_finalize()");
    AircraftTable* table = aircraftTable;
    if (!found || table == nullptr) return;

    std::lock_guard<std::mutex> guard(table->lock);
    table->removeExpired(nowSeconds());
    Aircraft* a = findAircraft(*table, static_cast<uint32_t>(command.icao));
    if (a == nullptr) return;
    const uint32_t version = ++table->changeCounter;
    if (!closedByExpiry(*a)) a->route.set(route, version, 0);
}
