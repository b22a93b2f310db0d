/*
 * Implements the out-of-line parts of AddressBook: records come from a list of spare numbers, or
 * from a newly added chunk when that list is empty, and are entered in the index. Records freed by
 * a sweep go back to the spare list. That list is kept in descending order, and trailing chunks
 * that no longer hold anything are freed.
 */
#include "core/AddressBook.h"

#include <algorithm>
#include <functional>

AddressBook::AddressBook() = default;

AddressBook::~AddressBook() = default;

const AddressRecord* AddressBook::find(uint32_t address) const {
    // Unlike the non-const overload, a hit in the index does not update the one-entry cache,
    // because this overload cannot modify it.
    if (address == lastAddress) return lastRecord;
    const auto* slot = index.findSlot(address);
    return slot != nullptr ? &recordAt(slot->second) : nullptr;
}

AddressRecord& AddressBook::add(AddressRecord* record, uint32_t address, AddressRecord::User user) {
    if (record == nullptr) {
        if (spare.empty()) {
            // Numbers continue from the existing chunks: with two chunks of 64, the new one holds
            // 128 to 191, pushed from 191 down so that 128 is popped first.
            const auto first = static_cast<uint32_t>(chunks.size() * kChunkRecords);
            chunks.push_back(std::make_unique<Chunk>());
            // Handed out from the front of the chunk first.
            for (uint32_t i = kChunkRecords; i-- > 0;) spare.push_back(first + i);
        }
        const uint32_t number = spare.back();
        spare.pop_back();
        record = &recordAt(number);
        // Only address and aircraft are reset here; each part is reset below by its own user.
        record->address = address;
        record->aircraft = nullptr;
        index.emplace(address, number);
        lastAddress = address;
        lastRecord = record;
    }
    switch (user) {
        case AddressRecord::FILTER:
            record->filter = AddressEntry();
            break;
        case AddressRecord::POSITION:
            record->position = CprState();
            break;
        case AddressRecord::TWIN:
            record->twin = SameDBRecord();
            break;
    }
    record->users = static_cast<uint8_t>(record->users | user);
    ++parts[partIndex(user)];
    return *record;
}

void AddressBook::forgetAircraft() {
    for (const auto& chunk : chunks) {
        for (AddressRecord& record : chunk->records) record.aircraft = nullptr;
    }
}

void AddressBook::release(AddressRecord& record, uint32_t number) {
    index.erase(record.address);
    // Clearing the cache keeps find from returning a record whose number is back in the spare
    // list.
    if (lastRecord == &record) {
        lastAddress = AddressMap<uint32_t>::kFree;
        lastRecord = nullptr;
    }
    spare.push_back(number);
}

void AddressBook::settleSpare(std::size_t from) {
    // A sweep releases in ascending order: reversed, the run merges in linear time.
    const auto middle = spare.begin() + static_cast<std::ptrdiff_t>(from);
    std::reverse(middle, spare.end());
    std::inplace_merge(spare.begin(), middle, spare.end(), std::greater<uint32_t>());

    std::size_t kept = chunks.size();
    // Counts down from the last chunk while every record in it is unheld, so one held record in
    // the last chunk keeps every chunk.
    while (kept > 0 && std::all_of(chunks[kept - 1]->records.begin(), chunks[kept - 1]->records.end(),
                                   [](const AddressRecord& record) { return record.users == 0; })) {
        --kept;
    }
    if (kept == chunks.size()) return;
    chunks.resize(kept);
    const auto end = static_cast<uint32_t>(kept * kChunkRecords);
    spare.erase(std::remove_if(spare.begin(), spare.end(), [end](uint32_t number) { return number >= end; }),
                spare.end());
    spare.shrink_to_fit();
}
