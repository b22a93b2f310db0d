#include "infoservices/proxy/ResponseCache.h"

#include <ctime>

int32_t ResponseCache::now() {
    return static_cast<int32_t>(std::time(nullptr));
}

void ResponseCache::store(const std::string& key, const std::string& value, int32_t lifetime, bool isJson) {
    store(key, value, lifetime, isJson, now());
}

void ResponseCache::store(const std::string& key, const std::string& value, int32_t lifetime, bool isJson,
                          int32_t time) {
    std::lock_guard<std::mutex> lock(mutex);
    purgeIfDue(time);
    auto& entry = entries[key];
    if (!entry) entry.reset(new CachedResponse);
    *entry = CachedResponse{value, time, lifetime, isJson};
}

bool ResponseCache::lookup(const std::string& key, int32_t time, std::string& value) {
    std::lock_guard<std::mutex> lock(mutex);
    purgeIfDue(time);
    const auto found = entries.find(key);
    if (found == entries.end() || found->second->value.empty()) return false;
    // A JSON reply in use stays: each hit renews it.
    if (found->second->isJson) found->second->storedTime = time;
    value = found->second->value;
    return true;
}

void ResponseCache::purgeIfDue(int32_t time) {
    if (time - lastPurge > kPurgeInterval) purge(time);
}

void ResponseCache::purge(int32_t time) {
    lastPurge = time;
    for (auto it = entries.begin(); it != entries.end();) {
        if (time - it->second->storedTime >= it->second->lifetime) {
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
}

std::size_t ResponseCache::size() {
    std::lock_guard<std::mutex> lock(mutex);
    return entries.size();
}
