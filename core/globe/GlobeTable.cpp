/*
 * Keeps the table's records under one mutex and prunes silent aircraft at most once per second of
 * message time before applying each message.
 */
#include "core/globe/GlobeTable.h"

#include <algorithm>

#include "core/model/ModesData.h"

GlobeTable::~GlobeTable() {
    std::lock_guard<std::mutex> guard(lock);
    records.clear();
}

void GlobeTable::update(const ModesData& data) {
    std::lock_guard<std::mutex> guard(lock);
    // Pruning comes before the lookup, so a record silent past the limit is erased and this
    // message starts a fresh one.
    removeStale(data.TIMESTAMP);
    ++changes;
    GlobeIndex::Slot& slot = records.findOrInsert(data.ICAO);
    slot.record->update(data);
    slot.lastSeen = slot.record->lastSeen;
}

void GlobeTable::removeStale(uint32_t now) {
    if (now == lastPruneSecond) return;
    lastPruneSecond = now;
    stale.clear();
    // With now at 160, a record last seen at 100 goes (60 > 59), while one seen at 101 stays.
    records.forEachSlot([this, now](const GlobeIndex::Slot& slot) {
        // Unsigned: after the clock steps back, every record looks old and goes.
        if (now - slot.lastSeen > kMaxSilenceSeconds) stale.push_back(slot.icao);
    });
    // Addresses are collected first and erased only after the walk.
    for (uint32_t icao : stale) records.erase(icao);
    if (!stale.empty()) ++changes;
}

std::vector<const GlobeRecord*> GlobeTable::recordsInOrder() const {
    std::vector<const GlobeRecord*> ordered;
    ordered.reserve(records.size());
    records.forEachSlot([&ordered](const GlobeIndex::Slot& slot) { ordered.push_back(slot.record.get()); });
    std::sort(ordered.begin(), ordered.end(),
              [](const GlobeRecord* a, const GlobeRecord* b) { return a->icao < b->icao; });
    return ordered;
}
