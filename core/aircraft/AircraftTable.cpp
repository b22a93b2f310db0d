#include "core/aircraft/AircraftTable.h"

#include <list>

#include "core/Configuration.h"
#include "core/aircraft/AircraftContext.h"
#include "core/aircraft/FlightRecorder.h"
#include "core/model/ModesData.h"

namespace {
// The closing values of an aircraft's open flight.
FlightRecord closingRecord(const Aircraft& a) {
    FlightRecord record = a.flight;
    record.FlightID = a.flightId;
    return record;
}
}  // namespace

AircraftTable::AircraftTable(const AircraftContext* context) : context(context), book(context->addressBook) {}

AircraftTable::~AircraftTable() {
    // The book outlives the table: its shortcuts must not lead into a table that is gone.
    if (book) book->forgetAircraft();
}

void AircraftTable::update(const Message& message, const ModesData& data) {
    const uint32_t t = data.TIMESTAMP;
    std::unique_lock<std::mutex> guard(lock, std::defer_lock);
    if (heldByThisThread != this) guard.lock();
    ++changeCounter;
    removeExpired(t);
    // Mostly the frame's own record, which the filter has just looked up.
    AddressRecord* record = book ? book->find(data.ICAO) : nullptr;
    if (Aircraft* known = shortcut(record)) {
        known->update(message, data, changeCounter);
        record->aircraftFields = known->fieldBytes();
        record->aircraftFieldBytes = known->fieldByteCount();
        return;
    }
    Aircraft* a = nullptr;
    if (auto* found = aircraft.get(data.ICAO)) {
        a = found->get();
        a->update(message, data, changeCounter);
    } else {
        auto created = std::make_unique<Aircraft>(context, data.ICAO, t, changeCounter);
        created->update(message, data, changeCounter);
        a = aircraft.emplace(data.ICAO, std::move(created)).first->second.get();
        // The database lookup opens the flight.
        if (context->flightRecorder) context->flightRecorder->requestAircraftInfo(data.ICAO);
    }
    if (record != nullptr) {
        record->aircraft = a;
        record->aircraftRemovals = aircraft.removals();
        record->aircraftFields = a->fieldBytes();
        record->aircraftFieldBytes = a->fieldByteCount();
    }
}

void AircraftTable::expirePass(uint32_t now) {
    ++changeCounter;
    lastExpirySecond = now;

    FlightRecorder* recorder = context->flightRecorder;
    const uint32_t expire = context->configuration->flightExpireTime;
    aircraft.eraseIf([&](std::pair<uint32_t, std::unique_ptr<Aircraft>>& entry) {
        Aircraft& a = *entry.second;
        const uint32_t age = ageSeconds(now, a.lastSeen.value);
        if (age > expire + kEraseMarginSeconds) {
            // Normally closed at the pass that reset it; a flight opened since then, or one
            // that no pass saw reach the expiry time, is closed here.
            if (recorder && a.flightOpen) recorder->closeFlights({closingRecord(a)});
            return true;
        }
        if (age > kHideAfterSeconds) {
            a.isHide.stamp = 0;
            if (!a.isHide.holds(1)) a.isHide.force(1, changeCounter, 0);
        }
        if (age > expire) {
            a.isRemove.stamp = 0;
            if (!a.isRemove.holds(1)) {
                a.isRemove.force(1, changeCounter, 0);
                if (recorder && a.flightOpen) recorder->closeFlights({closingRecord(a)});
            }
            a.resetAfterExpiry();
        }
        return false;
    });
}

void AircraftTable::clear() {
    std::lock_guard<std::mutex> guard(lock);
    FlightRecorder* recorder = context->flightRecorder;
    std::list<FlightRecord> open;
    for (const auto& entry : aircraft) {
        if (recorder && entry.second->flightOpen) open.push_back(closingRecord(*entry.second));
    }
    aircraft.clear();
    if (recorder && !open.empty()) recorder->closeFlights(open);
}
