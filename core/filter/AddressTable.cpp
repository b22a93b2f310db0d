#include "core/filter/AddressTable.h"

void AddressTable::purge(uint32_t time) {
    for (auto it = entries.begin(); it != entries.end();) {
        // Unsigned difference: a last-seen time in the future counts as stale too.
        if (time - it->second.lastSeen > it->second.expiry) {
            recent.slots.fill(nullptr);
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
}

AddressEntry& AddressTable::touch(uint32_t address, uint32_t time) {
    if (time != lastPurge) {
        lastPurge = time;
        purge(time);
    }
    AddressEntry*& slot = recent.slots[(address ^ (address >> 12)) % recent.slots.size()];
    if (slot != nullptr && slot->address == address) return *slot;
    auto [it, created] = entries.try_emplace(address);
    if (created) {
        AddressEntry& entry = it->second;
        entry.address = address;
        entry.firstSeen = time;
        entry.lastSeen = time;
        entry.expiry = defaultExpiry;
    }
    slot = &it->second;
    return it->second;
}

bool AddressTable::confirm(uint32_t address, uint32_t time) {
    AddressEntry& entry = touch(address, time);
    entry.lastSeen = time;
    entry.hits += 1;
    if (entry.cleanCount > 2) return true;
    if (time - entry.firstSeen >= filterTime && entry.hits >= filterCount) {
        entry.expiry = kTrustedExpiry;
        return true;
    }
    return false;
}
