#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

// The JSON text of an "api" reply, as the requests it answers share it.
using AnswerText = std::shared_ptr<const std::string>;

// One outside reply kept for later requests.
struct CachedResponse {
    std::string value;  // the reply body as received; empty after a failure (never answers)
    int32_t storedTime = 0;
    int32_t lifetime = 0;
    bool isJson = false;
    // The answer written from this value, while requests still hold it for sending: the next
    // request shares it instead of writing its own. Not kept alive by the cache, and not counted
    // in its bounds; the outside-reply budget counts it while it lives.
    std::weak_ptr<const std::string> answer;
    uint64_t serial = 0;  // tells this value from a later one of the same key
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

    // What a lookup found: the answer still shared by requests that are being sent it, or else a
    // copy of the value to write one from, then handed back with keepAnswer.
    struct Hit {
        AnswerText answer;
        std::string value;
        uint64_t serial = 0;
    };

    // Inserts or overwrites the key's entry, stored now, as the most recently used, with the
    // answer written from it when there is one. A value larger than kMaxValueBytes drops the key's
    // entry instead.
    void store(const std::string& key, std::string value, int32_t lifetime, bool isJson);
    void store(const std::string& key, std::string value, int32_t lifetime, bool isJson, int32_t now,
               const AnswerText& answer = nullptr);
    // Copies the key's non-empty value into value and makes the entry the most recently used; a
    // JSON entry's stored time is renewed by the hit. False when there is no such value.
    bool lookup(const std::string& key, int32_t now, std::string& value);
    // The same for a request to answer: the answer when one is still shared, else the value.
    bool lookup(const std::string& key, int32_t now, Hit& hit);
    // Lets the answer written from the value of hit.serial answer the key's next requests while
    // they share it; nothing when the key holds another value by now.
    void keepAnswer(const std::string& key, uint64_t serial, const AnswerText& answer);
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
    // The key's entry with a value that answers, made the most recently used; the caller holds the lock.
    CachedResponse* hitOf(const std::string& key, int32_t now);
    void erase(Entries::iterator entry);
    static std::size_t cost(const Entry& entry);

    Entries entries;
    std::unordered_map<std::string, Entries::iterator> byKey;
    std::size_t usedBytes = 0;
    std::mutex mutex;
    int32_t lastPurge = 0;
    uint64_t lastSerial = 0;
};
