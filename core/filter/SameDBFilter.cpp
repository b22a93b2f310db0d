/*
 * Pairs each non-squitter address with the address that differs only in bit 0. A message is
 * dropped when both addresses share a callsign or squawk and the other address has at least as
 * many hits. Records are created in the book on first sight and linked both ways, and purge
 * removes them, unlinking the surviving partner first.
 */
#include "core/filter/SameDBFilter.h"

#include <utility>

#include "core/model/ModesData.h"

SameDBFilter::SameDBFilter() : book(std::make_shared<AddressBook>()) {}

SameDBFilter::SameDBFilter(std::shared_ptr<AddressBook> book) : book(std::move(book)) {}

SameDBFilter::~SameDBFilter() = default;

void SameDBFilter::purge(uint32_t time) {
    book->sweep(AddressRecord::TWIN, [this, time](AddressRecord& held) {
        SameDBRecord& record = held.twin;
        // Unsigned differences: a time in the future counts as old.
        const bool unconfirmed = time - record.firstTime > filterTime && record.hits < filterCount;
        const bool idle = time - record.lastTime > kIdleExpiry;
        if (!unconfirmed && !idle) return false;
        // Clears the partner's back pointer before this record goes; otherwise the partner would
        // keep pointing at a dropped record.
        if (record.twin != nullptr) record.twin->twin = nullptr;
        return true;
    });
}

bool SameDBFilter::accept(const std::shared_ptr<ModesData>& data) {
    const uint32_t time = data->TIMESTAMP;
    purgeAt(time);
    // Extended squitters carry a clean CRC over their announced address: never a damaged twin.
    if (data->DF == 17 || data->DF == 18 || data->DF == 19) return true;

    const uint32_t icao = data->ICAO;
    bool created = false;
    SameDBRecord& record = book->hold(icao, AddressRecord::TWIN, created).twin;
    if (created) {
        record.icao = icao;
        record.firstTime = time;
        // 0x4CA123 pairs with 0x4CA122. Linking happens only when a record is created, joining it
        // to a partner that already exists.
        AddressRecord* other = book->find(icao ^ 1);
        if (other != nullptr && (other->users & AddressRecord::TWIN) != 0) {
            record.twin = &other->twin;
            other->twin.twin = &record;
        }
    }
    record.hits += 1;
    record.lastTime = time;
    if (data->has(ModesField::SQUAWK)) {
        record.squawk = data->SQUAWK;
        record.squawkKnown = true;
    }
    if (data->has(ModesField::CALLSIGN)) {
        record.callsign = data->CALLSIGN;
        record.callsignKnown = true;
    }

    if (record.twin == nullptr) return true;
    const SameDBRecord& twin = *record.twin;

    bool sameIdentity = false;
    if (record.callsignKnown && twin.callsignKnown && record.callsign == twin.callsign) sameIdentity = true;
    if (record.squawkKnown && twin.squawkKnown && record.squawk == twin.squawk) sameIdentity = true;
    if (!sameIdentity) return true;
    // Ties drop the message: with 3 hits here and 3 on the twin, false is returned.
    return twin.hits < record.hits;
}
