#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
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
// Bounded in bytes and in entries: the entry used least recently goes first, and a reply too
// large to share the bound with others is answered but not kept.
class ResponseCache {
  public:
    // Seconds between two purges: an entry may answer this much past its lifetime.
    static constexpr int32_t kPurgeInterval = 29;
    // Photographs and airports of a day's traffic take a few MiB; every reply kept is also a
    // few copies in flight while it is answered, so the bound stays well below the process's.
    static constexpr std::size_t kMaxBytes = 16u << 20;
    static constexpr std::size_t kMaxEntries = 4096;
    // Larger replies would push out most of the others.
    static constexpr std::size_t kMaxValueBytes = kMaxBytes / 8;
    // What an entry costs beside its texts: map and list nodes, the record, allocator headers.
    static constexpr std::size_t kEntryOverheadBytes = 160;

    // Inserts or overwrites the key's entry, stored now, as the most recently used. A value
    // larger than kMaxValueBytes drops the key's entry instead.
    void store(const std::string& key, std::string value, int32_t lifetime, bool isJson);
    void store(const std::string& key, std::string value, int32_t lifetime, bool isJson, int32_t now);
    // Copies the key's non-empty value into value and makes the entry the most recently used; a
    // JSON entry's stored time is renewed by the hit. False when there is no such value.
    bool lookup(const std::string& key, int32_t now, std::string& value);
    // Removes every entry whose age has reached its lifetime. The caller holds the lock.
    void purge(int32_t now);
    std::size_t size();
    // What the entries cost, counted as the bounds count it.
    std::size_t bytes();

    static int32_t now();

  private:
    struct Entry {
        std::string key;
        CachedResponse response;
    };
    using Entries = std::list<Entry>;  // most recently used first

    void purgeIfDue(int32_t now);
    void erase(Entries::iterator entry);
    static std::size_t cost(const Entry& entry);

    Entries entries;
    std::unordered_map<std::string, Entries::iterator> byKey;
    std::size_t usedBytes = 0;
    std::mutex mutex;
    int32_t lastPurge = 0;
};
