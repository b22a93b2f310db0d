// The hub's look-ahead over a received chunk.

#include <array>

#include "core/AddressBook.h"
#include "core/aircraft/AircraftTable.h"
#include "core/aircraft/Stats.h"
#include "core/model/BeastFraming.h"
#include "feeds/ServerManager.h"

void ServerManager::prefetchFrames(const uint8_t* bytes, std::size_t count) {
    AddressBook* book = stages.addressBook;
    if (book == nullptr) return;
    constexpr std::size_t kLookAhead = 256;  // frames: what they bring stays in the cache until used
    std::array<uint32_t, kLookAhead> addresses;
    std::size_t found = 0;
    constexpr std::size_t kThroughAddress = 4;  // the downlink format's byte and the three of the address
    peekBeastFrames(bytes, count, kThroughAddress, [&](const uint8_t* frame) {
        const int df = frame[0] >> 3;
        if (df == 11 || df == 17 || df == 18)
            addresses[found++] = (uint32_t{frame[1]} << 16) | (uint32_t{frame[2]} << 8) | frame[3];
        return found < kLookAhead;
    });
    // The records first, then, once they have arrived, the aircraft they lead to.
    for (std::size_t n = 0; n < found; ++n) book->prefetch(addresses[n]);
    if (!stages.stats) return;
    const AircraftTable& table = *stages.stats->aircraftTable;
    for (std::size_t n = 0; n < found; ++n) table.prefetchAddress(addresses[n]);
}
