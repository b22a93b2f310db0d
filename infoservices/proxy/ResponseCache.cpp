#include "infoservices/proxy/ResponseCache.h"

#include <ctime>
#include <iterator>

int32_t ResponseCache::now() {
    return static_cast<int32_t>(std::time(nullptr));
}

std::size_t ResponseCache::cost(const Entry& entry) {
    // The key is held twice: in the entry and in the map.
    return 2 * entry.key.size() + entry.response.value.size() + kEntryOverheadBytes;
}

void ResponseCache::erase(Entries::iterator entry) {
    usedBytes -= cost(*entry);
    byKey.erase(entry->key);
    entries.erase(entry);
}

void ResponseCache::store(const std::string& key, std::string value, int32_t lifetime, bool isJson) {
    store(key, std::move(value), lifetime, isJson, now());
}

void ResponseCache::store(const std::string& key, std::string value, int32_t lifetime, bool isJson,
                          int32_t time, const AnswerText& answer) {
    const bool kept = value.size() <= kMaxValueBytes;
    // A body read piece by piece may hold up to twice its size; kept, it holds what it counts.
    if (kept) value.shrink_to_fit();
    std::lock_guard<std::mutex> lock(mutex);
    purgeIfDue(time);
    const auto found = byKey.find(key);
    if (found != byKey.end()) erase(found->second);
    // Too large to keep: the key's older value is gone all the same, being out of date.
    if (!kept) return;
    entries.push_front(
        Entry{key, CachedResponse{std::move(value), time, lifetime, isJson, answer, ++lastSerial}});
    byKey.emplace(key, entries.begin());
    usedBytes += cost(entries.front());
    while (usedBytes > kMaxBytes || entries.size() > kMaxEntries) erase(std::prev(entries.end()));
}

CachedResponse* ResponseCache::hitOf(const std::string& key, int32_t time) {
    purgeIfDue(time);
    const auto found = byKey.find(key);
    if (found == byKey.end() || found->second->response.value.empty()) return nullptr;
    entries.splice(entries.begin(), entries, found->second);
    CachedResponse& entry = found->second->response;
    // A JSON reply in use stays: each hit renews it.
    if (entry.isJson) entry.storedTime = time;
    return &entry;
}

bool ResponseCache::lookup(const std::string& key, int32_t time, std::string& value) {
    std::lock_guard<std::mutex> lock(mutex);
    const CachedResponse* entry = hitOf(key, time);
    if (entry == nullptr) return false;
    value = entry->value;
    return true;
}

bool ResponseCache::lookup(const std::string& key, int32_t time, Hit& hit) {
    std::lock_guard<std::mutex> lock(mutex);
    const CachedResponse* entry = hitOf(key, time);
    if (entry == nullptr) return false;
    hit.serial = entry->serial;
    hit.answer = entry->answer.lock();
    // Shared, the answer needs no copy of the value to be written again.
    if (!hit.answer) hit.value = entry->value;
    return true;
}

void ResponseCache::keepAnswer(const std::string& key, uint64_t serial, const AnswerText& answer) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = byKey.find(key);
    if (found != byKey.end() && found->second->response.serial == serial)
        found->second->response.answer = answer;
}

void ResponseCache::purgeIfDue(int32_t time) {
    if (time - lastPurge > kPurgeInterval) purge(time);
}

void ResponseCache::purge(int32_t time) {
    lastPurge = time;
    for (auto it = entries.begin(); it != entries.end();) {
        const CachedResponse& entry = it->response;
        if (time - entry.storedTime >= entry.lifetime) {
            erase(it++);
        } else {
            ++it;
        }
    }
}

std::size_t ResponseCache::size() {
    std::lock_guard<std::mutex> lock(mutex);
    return entries.size();
}

std::size_t ResponseCache::bytes() {
    std::lock_guard<std::mutex> lock(mutex);
    return usedBytes;
}
