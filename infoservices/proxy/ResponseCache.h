#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

// One outside reply kept for later requests.
struct CachedResponse {
    std::string value;  // the reply body as received; empty after a failure (never answers)
    int32_t storedTime = 0;
    int32_t lifetime = 0;
    bool isJson = false;
};

// Replies of the outside services by key. Looked up on the web thread, stored on the main
// thread; the lock is held only for the in-memory work and never together with another lock.
class ResponseCache {
  public:
    // Seconds between two purges: an entry may answer this much past its lifetime.
    static constexpr int32_t kPurgeInterval = 29;

    // Inserts or overwrites the key's entry, stored now.
    void store(const std::string& key, const std::string& value, int32_t lifetime, bool isJson);
    void store(const std::string& key, const std::string& value, int32_t lifetime, bool isJson, int32_t now);
    // Copies the key's non-empty value into value; a JSON entry's stored time is renewed by the
    // hit. False when there is no such value.
    bool lookup(const std::string& key, int32_t now, std::string& value);
    // Removes every entry whose age has reached its lifetime. The caller holds the lock.
    void purge(int32_t now);
    std::size_t size();

    static int32_t now();

  private:
    void purgeIfDue(int32_t now);

    std::unordered_map<std::string, std::unique_ptr<CachedResponse>> entries;
    std::mutex mutex;
    int32_t lastPurge = 0;
};
