#include "core/globe/GlobeTable.h"

#include "core/model/ModesData.h"

GlobeTable::~GlobeTable() {
    std::lock_guard<std::mutex> guard(lock);
    records.clear();
}

void GlobeTable::update(const ModesData& data) {
    std::lock_guard<std::mutex> guard(lock);
    removeStale(data.TIMESTAMP);
    std::unique_ptr<GlobeRecord>& slot = records[data.ICAO];
    if (!slot) slot = std::make_unique<GlobeRecord>(application);
    slot->update(data);
}

void GlobeTable::removeStale(uint32_t now) {
    if (now == lastPruneSecond) return;
    lastPruneSecond = now;
    for (auto it = records.begin(); it != records.end();) {
        // Unsigned: after the clock steps back, every record looks old and goes.
        if (now - it->second->lastSeen > kMaxSilenceSeconds) {
            it = records.erase(it);
        } else {
            ++it;
        }
    }
}
