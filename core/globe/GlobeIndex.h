#pragma once

#include <cstdint>
#include <memory>

#include "core/AddressMap.h"
#include "core/globe/GlobeRecord.h"

// The records of the Vadez-E table by ICAO address: a flat table of small slots, so that a
// message finds its record with one or two cache misses and the once-a-second expiry pass reads
// the slots alone, not the records.
class GlobeIndex {
  public:
    struct Slot {
        uint32_t icao = kEmpty;
        uint32_t lastSeen = 0;  // the record's, kept here for the expiry pass
        std::unique_ptr<GlobeRecord> record;
    };

    GlobeIndex();

    GlobeRecord* find(uint32_t icao) const;
    // The slot of the address, a new empty record's when there was none.
    Slot& findOrInsert(uint32_t icao);
    void erase(uint32_t icao) { slots.eraseSlot(icao); }
    void clear() { slots.clear(); }
    std::size_t size() const { return slots.size(); }

    template <typename Visit>
    void forEachSlot(Visit&& visit) const {
        for (const Slot& slot : slots) visit(slot);
    }

    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;  // no address has more than 24 bits

  private:
    AddressSlots<Slot, &Slot::icao> slots;
};
