/*
 * Keeps the waiting response ids of each running fetch by key, all under one mutex. join either
 * starts a key's list (Start), adds to it (Wait) or refuses; finish removes the key and hands back
 * its ids. stillWaiting runs while this lock is held.
 */
#include "infoservices/proxy/FetchesInFlight.h"

#include <algorithm>

FetchesInFlight::Joined FetchesInFlight::join(const std::string& key, uint32_t responseId,
                                              const std::function<bool(uint32_t)>& stillWaiting) {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = waiting.find(key);
    if (found == waiting.end()) {
        // The fetch bound applies only to a new key; joining a running fetch never counts against
        // it.
        if (waiting.size() >= kMaxFetches) return Joined::Refused;
        waiting[key].push_back(responseId);
        return Joined::Start;
    }
    std::vector<uint32_t>& ids = found->second;
    // Only a full list is pruned: of 64 ids with 10 gone, 54 remain and the new id is added.
    if (ids.size() >= kMaxWaiters) {
        // Clients that left keep no place in the queue.
        ids.erase(std::remove_if(ids.begin(), ids.end(), [&](uint32_t id) { return !stillWaiting(id); }),
                  ids.end());
        if (ids.size() >= kMaxWaiters) return Joined::Refused;
    }
    ids.push_back(responseId);
    return Joined::Wait;
}

std::vector<uint32_t> FetchesInFlight::finish(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = waiting.find(key);
    // An unknown key, for example one already finished, gives no ids.
    if (found == waiting.end()) return {};
    std::vector<uint32_t> ids = std::move(found->second);
    // Once the key is removed, the next join for it returns Start.
    waiting.erase(found);
    return ids;
}

std::size_t FetchesInFlight::size() {
    std::lock_guard<std::mutex> lock(mutex);
    return waiting.size();
}
