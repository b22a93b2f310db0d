#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/AddressBook.h"

struct ModesData;

// Drops a message whose address differs from a better-established address only in its lowest
// bit while carrying the same identity: a reply whose parity was damaged in that one bit.
// The records live in an AddressBook, the filter's own or one shared with the other
// per-address tables.
class SameDBFilter {
  public:
    // A record silent this long is forgotten, however well established: the table stays bounded
    // and an address that has left cannot keep its twin's messages out.
    static constexpr uint32_t kIdleExpiry = 60;

    // Records in a book of the filter's own.
    SameDBFilter();
    // Records in a shared book.
    explicit SameDBFilter(std::shared_ptr<AddressBook> book);
    // The records point at each other: not to be copied.
    SameDBFilter(const SameDBFilter&) = delete;
    SameDBFilter& operator=(const SameDBFilter&) = delete;
    ~SameDBFilter();

    // True when the message is to be kept.
    bool accept(const std::shared_ptr<ModesData>& data);

    // The purge a message of this second would run: when messages stop, the records still go.
    void purgeAt(uint32_t time) {
        if (time == lastPurge) return;
        lastPurge = time;
        purge(time);
    }

    std::size_t size() const { return book->held(AddressRecord::TWIN); }

    uint32_t filterCount = 6;
    uint32_t filterTime = 60;
    uint32_t lastPurge = 0;

  private:
    // Once a second at most: kept out of line, so that the per-frame path stays small.
    [[gnu::noinline]] void purge(uint32_t time);

    // Records stay where they are until their part is dropped, so twins can point at each other.
    std::shared_ptr<AddressBook> book;
};
