#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/AddressBook.h"

// Per-address trust record of the message filter; expires on message time. The entries live
// in an AddressBook, the filter's own or one shared with the other per-address tables.
class AddressTable {
  public:
    // An address trusted by clean frames is kept this long between frames.
    static constexpr uint32_t kTrustedExpiry = 60;

    // Entries in a book of the table's own.
    AddressTable();
    // Entries in a shared book.
    explicit AddressTable(std::shared_ptr<AddressBook> book);
    // A copy keeps its entries in a book of its own.
    AddressTable(const AddressTable& other);
    AddressTable& operator=(const AddressTable& other);
    ~AddressTable();

    // The entry of the address, found or created; purges stale entries once per second of message time.
    AddressEntry& touch(uint32_t address, uint32_t time);

    // The purge a frame of this second would run: when frames stop, the entries still go.
    void purgeAt(uint32_t time) {
        if (time == lastPurge) return;
        lastPurge = time;
        purge(time);
    }

    // True when the address has been seen clean often enough, or asked about often enough over
    // long enough, to believe a reply whose address comes only from its parity.
    bool confirm(uint32_t address, uint32_t time);

    std::size_t size() const { return book->held(AddressRecord::FILTER); }

    uint32_t defaultExpiry = 20;
    uint32_t filterTime = 60;
    uint32_t filterCount = 6;
    uint32_t lastPurge = 0;

  private:
    // Once a second at most: kept out of line, so that the per-frame path stays small.
    [[gnu::noinline]] void purge(uint32_t time);
    void copyEntries(const AddressTable& other);

    std::shared_ptr<AddressBook> book;
};
