#include "core/globe/GlobeIndex.h"

#include <utility>

namespace {

constexpr unsigned kInitialBits = 10;  // 1024 slots: a busy receiver's aircraft fit without growing

}  // namespace

GlobeIndex::GlobeIndex()
    : slots(std::size_t{1} << kInitialBits), bits(kInitialBits), mask(slots.size() - 1) {}

std::size_t GlobeIndex::home(uint32_t icao) const {
    // Multiplicative hashing spreads neighbouring addresses of one national block.
    return static_cast<std::size_t>((uint64_t{icao} * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

GlobeRecord* GlobeIndex::find(uint32_t icao) const {
    for (std::size_t i = home(icao);; i = (i + 1) & mask) {
        const Slot& slot = slots[i];
        if (slot.icao == icao) return slot.record.get();
        if (slot.icao == kEmpty) return nullptr;
    }
}

GlobeIndex::Slot& GlobeIndex::findOrInsert(uint32_t icao, Application* application) {
    for (std::size_t i = home(icao);; i = (i + 1) & mask) {
        Slot& slot = slots[i];
        if (slot.icao == icao) return slot;
        if (slot.icao != kEmpty) continue;
        // At most half full: probe runs stay short.
        if ((count + 1) * 2 > slots.size()) {
            grow();
            return findOrInsert(icao, application);
        }
        slot.icao = icao;
        slot.lastSeen = 0;
        slot.record = std::make_unique<GlobeRecord>(application);
        ++count;
        return slot;
    }
}

void GlobeIndex::erase(uint32_t icao) {
    std::size_t i = home(icao);
    while (slots[i].icao != icao) {
        if (slots[i].icao == kEmpty) return;
        i = (i + 1) & mask;
    }
    slots[i] = Slot();
    --count;
    // Moves later members of the probe run back into the hole, so that no search stops short.
    for (std::size_t j = (i + 1) & mask; slots[j].icao != kEmpty; j = (j + 1) & mask) {
        const std::size_t wanted = home(slots[j].icao);
        // The member at j may fill the hole at i unless its home lies cyclically within (i, j].
        const bool homeBetween = i <= j ? (i < wanted && wanted <= j) : (i < wanted || wanted <= j);
        if (homeBetween) continue;
        slots[i] = std::move(slots[j]);
        slots[j] = Slot();
        i = j;
    }
}

void GlobeIndex::clear() {
    for (Slot& slot : slots) slot = Slot();
    count = 0;
}

void GlobeIndex::grow() {
    std::vector<Slot> old = std::move(slots);
    slots = std::vector<Slot>(old.size() * 2);
    ++bits;
    mask = slots.size() - 1;
    for (Slot& slot : old) {
        if (slot.icao == kEmpty) continue;
        std::size_t i = home(slot.icao);
        while (slots[i].icao != kEmpty) i = (i + 1) & mask;
        slots[i] = std::move(slot);
    }
}
