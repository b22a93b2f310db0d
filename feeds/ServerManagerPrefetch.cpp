// The hub's look-ahead over a received chunk.

#include <array>
#include <cstring>

#include "core/AddressBook.h"
#include "core/aircraft/AircraftTable.h"
#include "core/aircraft/Stats.h"
#include "feeds/ServerManager.h"

void ServerManager::prefetchFrames(const uint8_t* bytes, std::size_t count) {
    AddressBook* book = stages.addressBook;
    if (book == nullptr) return;
    constexpr std::size_t kLookAhead = 256;  // frames: what they bring stays in the cache until used
    constexpr std::size_t kHeader = 9;       // escape, type, timestamp, signal
    constexpr uint8_t kBeastEscape = 0x1a;
    std::array<uint32_t, kLookAhead> addresses;
    std::size_t found = 0;
    constexpr std::size_t kLooked = kHeader + 4;  // up to the frame's address
    for (std::size_t at = 0; found < kLookAhead && at + kLooked <= count;) {
        // Text inputs hold no escape byte: one quick search finds none and ends the look.
        const void* escape = std::memchr(bytes + at, kBeastEscape, count - at);
        if (escape == nullptr) break;
        at = static_cast<std::size_t>(static_cast<const uint8_t*>(escape) - bytes);
        if (at + kLooked > count) break;
        if (bytes[at + 1] != '2' && bytes[at + 1] != '3') {
            ++at;
            continue;
        }
        // An escaped byte in the header shifts the frame: the address is wrong, the fetch wasted.
        const uint8_t* frame = bytes + at + kHeader;
        const int df = frame[0] >> 3;
        if (df == 11 || df == 17 || df == 18)
            addresses[found++] = (uint32_t{frame[1]} << 16) | (uint32_t{frame[2]} << 8) | frame[3];
        at += kHeader + 7;  // the shortest frame
    }
    // The records first, then, once they have arrived, the aircraft they lead to.
    for (std::size_t n = 0; n < found; ++n) book->prefetch(addresses[n]);
    if (!stages.stats) return;
    const AircraftTable& table = *stages.stats->aircraftTable;
    for (std::size_t n = 0; n < found; ++n) table.prefetchAddress(addresses[n]);
}
