/*
 * Keeps the message filter's per-address entries in an AddressBook, under the FILTER kind. touch
 * finds or creates an entry after a once-per-second purge check. confirm counts hits and decides
 * whether the address is believed. purge sweeps out entries whose time since last seen exceeds
 * their expiry. A copy never shares the source's book: it starts a fresh one and copies only the
 * FILTER entries.
 */
#include "core/filter/AddressTable.h"

#include <utility>

AddressTable::AddressTable() : book(std::make_shared<AddressBook>()) {}

AddressTable::AddressTable(std::shared_ptr<AddressBook> book) : book(std::move(book)) {}

AddressTable::AddressTable(const AddressTable& other)
    : defaultExpiry(other.defaultExpiry),
      filterTime(other.filterTime),
      filterCount(other.filterCount),
      lastPurge(other.lastPurge),
      book(std::make_shared<AddressBook>()) {
    copyEntries(other);
}

AddressTable& AddressTable::operator=(const AddressTable& other) {
    if (this == &other) return *this;
    defaultExpiry = other.defaultExpiry;
    filterTime = other.filterTime;
    filterCount = other.filterCount;
    lastPurge = other.lastPurge;
    book = std::make_shared<AddressBook>();
    copyEntries(other);
    return *this;
}

AddressTable::~AddressTable() = default;

void AddressTable::copyEntries(const AddressTable& other) {
    other.book->forEach(AddressRecord::FILTER, [this](const AddressRecord& record) {
        bool created = false;
        // The created flag is not needed here, because the whole entry is overwritten from the
        // source.
        book->hold(record.address, AddressRecord::FILTER, created).filter = record.filter;
    });
}

void AddressTable::purge(uint32_t time) {
    book->sweep(AddressRecord::FILTER, [time](const AddressRecord& record) {
        // Unsigned difference: a last-seen time in the future counts as stale too.
        return time - record.filter.lastSeen > record.filter.expiry;
    });
}

AddressEntry& AddressTable::touch(uint32_t address, uint32_t time) {
    purgeAt(time);
    bool created = false;
    AddressEntry& entry = book->hold(address, AddressRecord::FILTER, created).filter;
    if (created) {
        entry.address = address;
        entry.firstSeen = time;
        entry.lastSeen = time;
        entry.expiry = defaultExpiry;
    }
    return entry;
}

bool AddressTable::confirm(uint32_t address, uint32_t time) {
    AddressEntry& entry = touch(address, time);
    entry.lastSeen = time;
    entry.hits += 1;
    // More than two clean frames confirm the address at once, and its expiry is left as it is.
    if (entry.cleanCount > 2) return true;
    // With filterTime 60 and filterCount 6, an address first seen at 100 is confirmed by its sixth
    // hit at 160 or later. Its expiry then becomes kTrustedExpiry.
    if (time - entry.firstSeen >= filterTime && entry.hits >= filterCount) {
        entry.expiry = kTrustedExpiry;
        return true;
    }
    return false;
}
