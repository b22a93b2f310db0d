#include "core/filter/SameDBFilter.h"

#include "core/model/ModesData.h"

void SameDBFilter::purge(uint32_t time) {
    for (auto it = records.begin(); it != records.end();) {
        const SameDBRecord& record = it->second;
        // Unsigned differences: a time in the future counts as old.
        const bool unconfirmed = time - record.firstTime > filterTime && record.hits < filterCount;
        const bool idle = time - record.lastTime > kIdleExpiry;
        if (unconfirmed || idle) {
            if (record.twin != nullptr) record.twin->twin = nullptr;
            recent.fill(nullptr);
            it = records.erase(it);
        } else {
            ++it;
        }
    }
}

bool SameDBFilter::accept(const std::shared_ptr<ModesData>& data) {
    const uint32_t time = data->TIMESTAMP;
    if (time != lastPurge) {
        lastPurge = time;
        purge(time);
    }
    // Extended squitters carry a clean CRC over their announced address: never a damaged twin.
    if (data->DF == 17 || data->DF == 18 || data->DF == 19) return true;

    const uint32_t icao = data->ICAO;
    SameDBRecord*& remembered = recent[(icao ^ (icao >> 12)) % recent.size()];
    if (remembered == nullptr || remembered->icao != icao) {
        const auto [slot, created] = records.try_emplace(icao);
        SameDBRecord& fresh = slot->second;
        if (created) {
            fresh.icao = icao;
            fresh.firstTime = time;
            const auto twinIt = records.find(icao ^ 1);
            if (twinIt != records.end()) {
                fresh.twin = &twinIt->second;
                twinIt->second.twin = &fresh;
            }
        }
        remembered = &fresh;
    }
    SameDBRecord& record = *remembered;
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
    return twin.hits < record.hits;
}
