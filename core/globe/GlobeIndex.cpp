/*
 * Keeps one heap-allocated GlobeRecord per ICAO address in a slot table sized for 512 entries.
 * findOrInsert creates the record with lastSeen set to zero on first insertion, and find returns
 * null for unknown addresses.
 */
#include "core/globe/GlobeIndex.h"

namespace {

constexpr std::size_t kInitialRecords = 512;  // a busy receiver's aircraft fit without growing

}  // namespace

GlobeIndex::GlobeIndex() : slots(kInitialRecords) {}

GlobeRecord* GlobeIndex::find(uint32_t icao) const {
    const Slot* slot = slots.findSlot(icao);
    return slot != nullptr ? slot->record.get() : nullptr;
}

GlobeIndex::Slot& GlobeIndex::findOrInsert(uint32_t icao) {
    const auto [slot, created] = slots.insertSlot(icao);
    if (created) {
        slot->lastSeen = 0;
        slot->record = std::make_unique<GlobeRecord>();
    }
    return *slot;
}
