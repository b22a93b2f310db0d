#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/AddressBook.h"
#include "core/AddressMap.h"
#include "core/aircraft/Aircraft.h"

struct AircraftContext;
class Message;
struct ModesData;

// An aircraft unheard for longer than this is hidden from the display.
constexpr uint32_t kHideAfterSeconds = 20;
// After its flight has been closed an aircraft record stays this much longer at most.
constexpr uint32_t kEraseMarginSeconds = 300;

// Seconds from `since` to `now`; a clock that stepped back (or a reader that took the time
// before the lock) counts as no time at all, never as a huge unsigned age.
inline uint32_t ageSeconds(uint32_t now, uint32_t since) {
    return now > since ? now - since : 0;
}

// Every aircraft heard, by ICAO address, with the change counter that stamps their values.
// `lock` guards everything here and every Aircraft in the table, from every thread.
class AircraftTable {
  public:
    explicit AircraftTable(const AircraftContext* context);
    ~AircraftTable();

    // One decoded message: takes the lock, counts the change, runs the expiry pass of the
    // message's second and updates (or creates) the aircraft.
    void update(const Message& message, const ModesData& data);

    // Starts bringing into the cache the aircraft of the address the filter looked up last (the
    // frame's), for the update that follows once the frame is decoded: its many cache lines
    // then arrive together. Does nothing unless this thread holds the table (a Stats::ChunkHold).
    void prefetchLatest() const {
        if (heldByThisThread == this && book) prefetchAircraft(book->latest());
    }

    // The same for the aircraft of any address that has a record, for a frame further ahead.
    void prefetchAddress(uint32_t icao) const {
        if (heldByThisThread == this && book)
            prefetchAircraft(static_cast<const AddressBook&>(*book).find(icao));
    }

    // Marks the table as held by this thread's Stats::ChunkHold (its lock taken), or no more.
    void holdForThisThread(bool held) { heldByThisThread = held ? this : nullptr; }

    // One expiry pass, at most one per distinct second; the caller holds `lock`.
    void removeExpired(uint32_t now) {
        // Most messages share their second with the one before: no call for them.
        if (now != lastExpirySecond) expirePass(now);
    }

    // Empties the table, handing every open flight to the database worker in one job.
    void clear();

    // By address, in one flat table: a message finds its aircraft with one or two cache misses.
    AddressMap<std::unique_ptr<Aircraft>> aircraft;
    uint32_t lastExpirySecond = 0;
    uint32_t changeCounter = 0;
    std::mutex lock;
    const AircraftContext* context;

  private:
    void expirePass(uint32_t now);
    // The aircraft a record leads to, and its detail fields where the record last saw them.
    void prefetchAircraft(const AddressRecord* record) const {
        if (Aircraft* a = shortcut(record)) {
            a->prefetch();
            // The detail fields live apart; the record knows where they were last time.
            for (uint32_t offset = 0; offset < record->aircraftFieldBytes; offset += kPrefetchStride)
                __builtin_prefetch(record->aircraftFields + offset);
        }
    }
    // The aircraft a record points to, while that is still in the table; the caller holds `lock`.
    Aircraft* shortcut(const AddressRecord* record) const {
        return record != nullptr && record->aircraft != nullptr &&
                       record->aircraftRemovals == aircraft.removals()
                   ? record->aircraft
                   : nullptr;
    }

    // The per-address records of the main thread: each may point to its aircraft, so that a
    // message finds it without searching this table.
    std::shared_ptr<AddressBook> book;

    // Constant-initialised here, so that a test of it from another file needs no set-up call.
    static inline thread_local const AircraftTable* heldByThisThread = nullptr;
};
