#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/AddressMap.h"
#include "core/decode/Cpr.h"

class Aircraft;

// What the message filter remembers of one 24-bit address.
struct AddressEntry {
    uint32_t hits = 0;        // confirmation checks made for the address
    uint32_t cleanCount = 0;  // frames of the address whose CRC was clean
    uint32_t address = 0;
    uint32_t firstSeen = 0;
    uint32_t lastSeen = 0;
    uint32_t expiry = 0;  // seconds of silence after which the entry is forgotten
};

// What the twin-address filter knows of one address.
struct SameDBRecord {
    uint32_t icao = 0;
    int32_t squawk = 0;
    uint32_t hits = 0;       // messages seen
    uint32_t firstTime = 0;  // second of the first message
    uint32_t lastTime = 0;   // second of the latest message
    bool squawkKnown = false;
    bool callsignKnown = false;
    std::string callsign;
    // The record of the address that differs in the lowest bit, while there is one.
    SameDBRecord* twin = nullptr;
};

// Everything the main thread keeps about one address: the filter's trust, the CPR reports and
// the identity for the twin check, side by side, so that a frame finds all three with one
// search. Each part belongs to its user and lives by that user's expiry; `users` says which
// parts are held. The parts every frame uses come first.
struct AddressRecord {
    enum User : uint8_t { FILTER = 1, POSITION = 2, TWIN = 4 };
    static constexpr int kUsers = 3;

    uint8_t users = 0;
    uint32_t address = 0;
    AddressEntry filter;
    CprState position;
    // The address's aircraft in the aircraft table, a shortcut past the table's own search:
    // good only while the table's count of removals still equals `aircraftRemovals`.
    Aircraft* aircraft = nullptr;
    uint64_t aircraftRemovals = 0;
    // Where the aircraft's detail fields were at its last update: only ever prefetched, which
    // is harmless should they have moved since.
    const char* aircraftFields = nullptr;
    uint32_t aircraftFieldBytes = 0;
    SameDBRecord twin;
};

// The records of the addresses heard, by address: one flat index over records kept in chunks
// that never move, so a record stays where it is for as long as any user holds a part of it.
// Shared by the message filter, the CPR cache and the twin filter of one application (each may
// also keep a book of its own). Main thread only.
class AddressBook {
  public:
    AddressBook();
    ~AddressBook();
    AddressBook(const AddressBook&) = delete;
    AddressBook& operator=(const AddressBook&) = delete;

    // The record of an address, null when no user holds a part of it. The record asked for last
    // comes without a search: the filter, the decoder and the twin check of one frame ask for
    // the same address in turn.
    AddressRecord* find(uint32_t address) {
        if (address == lastAddress) return lastRecord;
        const uint32_t* number = index.get(address);
        if (number == nullptr) return nullptr;
        lastAddress = address;
        lastRecord = &recordAt(*number);
        return lastRecord;
    }
    const AddressRecord* find(uint32_t address) const;

    // The record of an address with `user`'s part in it; `created` tells that the part is new,
    // holding default values.
    AddressRecord& hold(uint32_t address, AddressRecord::User user, bool& created) {
        AddressRecord* record = find(address);
        if (record != nullptr && (record->users & user) != 0) {
            created = false;
            return *record;
        }
        created = true;
        return add(record, address, user);
    }

    // Visits every record that holds `user`'s part; where drop(record) is true the part goes,
    // and a record that no user holds any more is freed. `drop` may change what it keeps.
    template <typename Drop>
    void sweep(AddressRecord::User user, Drop&& drop) {
        uint32_t number = 0;
        const std::size_t spareBefore = spare.size();
        for (const auto& chunk : chunks) {
            for (AddressRecord& record : chunk->records) {
                const uint32_t at = number++;
                if ((record.users & user) == 0 || !drop(record)) continue;
                record.users = static_cast<uint8_t>(record.users & ~user);
                --parts[partIndex(user)];
                if (record.users == 0) release(record, at);
            }
        }
        if (spare.size() != spareBefore) settleSpare(spareBefore);
    }
    // Forgets every aircraft shortcut (their table is going away).
    void forgetAircraft();

    // Visits every record that holds `user`'s part.
    template <typename Visit>
    void forEach(AddressRecord::User user, Visit&& visit) const {
        for (const auto& chunk : chunks) {
            for (const AddressRecord& record : chunk->records) {
                if ((record.users & user) != 0) visit(record);
            }
        }
    }

    // Starts bringing an address's record into the cache, for a frame that comes shortly.
    void prefetch(uint32_t address) const {
        if (const auto* slot = index.findSlot(address)) {
            const char* at = reinterpret_cast<const char*>(&recordAt(slot->second));
            __builtin_prefetch(at);
            __builtin_prefetch(at + sizeof(AddressRecord) - 1);
        }
    }

    // The record asked for last, or null: the current frame's, once the filter has seen it.
    AddressRecord* latest() const { return lastRecord; }

    // Records held by any user, and parts held by one.
    std::size_t size() const { return index.size(); }
    // Records there is storage for, held or not.
    std::size_t capacity() const { return chunks.size() * kChunkRecords; }
    std::size_t held(AddressRecord::User user) const { return parts[partIndex(user)]; }

  private:
    static constexpr uint32_t kChunkBits = 6;
    static constexpr std::size_t kChunkRecords = std::size_t{1} << kChunkBits;
    struct Chunk {
        std::array<AddressRecord, kChunkRecords> records;
    };

    static int partIndex(AddressRecord::User user) { return user >> 1; }  // 1, 2, 4 -> 0, 1, 2

    // Adds `user`'s part, and the record when there is none yet.
    AddressRecord& add(AddressRecord* record, uint32_t address, AddressRecord::User user);
    void release(AddressRecord& record, uint32_t number);
    // Puts the numbers released by a sweep (from `from` on) in order with the others and frees
    // the chunks at the end that hold no record any more, as after a burst of many addresses.
    void settleSpare(std::size_t from);
    AddressRecord& recordAt(uint32_t number) const {
        return chunks[number >> kChunkBits]->records[number & (kChunkRecords - 1)];
    }

    // Record numbers by address: small slots, many to a cache line.
    AddressMap<uint32_t> index;
    std::vector<std::unique_ptr<Chunk>> chunks;
    // Numbers of the records no user holds, ready for reuse; the lowest last, so that new
    // records fill the front and the chunks at the end empty out once a burst has gone.
    std::vector<uint32_t> spare;
    uint32_t lastAddress = AddressMap<uint32_t>::kFree;
    AddressRecord* lastRecord = nullptr;
    std::array<std::size_t, AddressRecord::kUsers> parts{};
};
