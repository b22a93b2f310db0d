/*
 * Keeps built replies in a vector ordered by build time, bounded by entry count and total bytes.
 * obtain() asks find(), which returns an entry that still answers or drops a stale one. keep()
 * replaces any entry of the same key and then evicts the oldest entries until the new one fits.
 */
#include "jsonserver/SharedReplies.h"

#include <chrono>
#include <utility>

int64_t SharedReplies::steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

SharedReplies::SharedReplies(Clock clock, int64_t freshMilliseconds)
    : clock(std::move(clock)), freshMilliseconds(freshMilliseconds) {}

bool SharedReplies::answers(const Entry& entry, uint64_t tableState, int64_t now) const {
    const int64_t age = now - entry.builtAt;
    // Built at 0 from state 5 with a 500 ms window: at 700 it answers state 5 but not state 6, and
    // from 1000 on it answers neither.
    return age < freshMilliseconds || (entry.tableState == tableState && age < kHeldMilliseconds);
}

SharedBytes SharedReplies::find(const std::string& key, uint64_t tableState) {
    const int64_t now = clock();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].key != key) continue;
        if (answers(entries[i], tableState, now)) return entries[i].bytes;
        // Its replacement is about to be built: a large list is not held twice meanwhile.
        erase(i);
        return nullptr;
    }
    return nullptr;
}

void SharedReplies::keep(const std::string& key, uint64_t tableState, SharedBytes bytes) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].key == key) {
            erase(i);
            break;
        }
    }
    if (!bytes || bytes->size() > kMaxBytes) return;
    // Adding a 10 MB reply while 60 MB is held evicts from the front until at most 54 MB remain.
    while (!entries.empty() && (entries.size() >= kMaxEntries || heldBytes + bytes->size() > kMaxBytes))
        erase(0);
    heldBytes += bytes->size();
    // Stamping each entry with clock() as it is added is what keeps the vector oldest first.
    entries.push_back(Entry{key, tableState, clock(), std::move(bytes)});
}

void SharedReplies::releaseStale() {
    if (entries.empty()) return;
    const int64_t now = clock();
    // Oldest first: the entries that can answer nothing any more are at the front.
    std::size_t stale = 0;
    while (stale < entries.size() && now - entries[stale].builtAt >= kHeldMilliseconds) ++stale;
    while (stale-- > 0) erase(0);
}

void SharedReplies::clear() {
    entries.clear();
    heldBytes = 0;
}

void SharedReplies::erase(std::size_t index) {
    heldBytes -= entries[index].bytes->size();
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
}
