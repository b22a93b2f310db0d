#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

// What the message filter remembers of one 24-bit address.
struct AddressEntry {
    uint32_t hits = 0;        // confirmation checks made for the address
    uint32_t cleanCount = 0;  // frames of the address whose CRC was clean
    uint32_t address = 0;
    uint32_t firstSeen = 0;
    uint32_t lastSeen = 0;
    uint32_t expiry = 0;  // seconds of silence after which the entry is forgotten
};

// Per-address trust record of the message filter; expires on message time.
class AddressTable {
  public:
    // An address trusted by clean frames is kept this long between frames.
    static constexpr uint32_t kTrustedExpiry = 60;

    // The entry of the address, found or created; purges stale entries once per second of message time.
    AddressEntry& touch(uint32_t address, uint32_t time);

    // True when the address has been seen clean often enough, or asked about often enough over
    // long enough, to believe a reply whose address comes only from its parity.
    bool confirm(uint32_t address, uint32_t time);

    std::size_t size() const { return entries.size(); }

    uint32_t defaultExpiry = 20;
    uint32_t filterTime = 60;
    uint32_t filterCount = 6;
    uint32_t lastPurge = 0;

  private:
    void purge(uint32_t time);

    std::unordered_map<uint32_t, AddressEntry> entries;
    // Entries found lately, one per slot by the address's low bits: the few hundred aircraft in
    // range come back again and again, and the map's search costs more than this. The map's
    // elements stay where they are until erased; every purge that erases forgets them all.
    // A copied table starts with none: they would point into the other table's map.
    struct RecentEntries {
        std::array<AddressEntry*, 1024> slots{};
        RecentEntries() = default;
        RecentEntries(const RecentEntries&) {}
        RecentEntries& operator=(const RecentEntries&) {
            slots.fill(nullptr);
            return *this;
        }
    } recent;
};
