#pragma once

// Replies that identical requests share: a reply is built once, held once, and every connection
// that asks for the same bytes meanwhile is sent a reference to it. Each web server core's thread
// keeps its own; nothing here locks.
//
// A reply is kept under a key that names everything its bytes depend on besides the table (the
// request's fields, compression, options) and beside the state of the table it was built from.
// It answers while the table is in that state, and, once the table has moved on, for a short
// freshness window: under a live feed the aircraft table changes with every frame (ten thousand
// times a second for 2,000 aircraft), so a reply kept only until the table changes would almost
// never be shared. A reply a little older
// loses nothing: the epoch it carries brings its client every later change at its next poll.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "jsonserver/core/WebServer.h"

class SharedReplies {
  public:
    // Once the table has moved on, a reply answers this long: half the page's poll interval, so
    // a shared list is never more than half a poll behind, while fifty clients asking at once
    // cost two lists a second instead of fifty.
    static constexpr int64_t kFreshMilliseconds = 500;
    // No reply is kept longer, even for a table at rest: replies tell ages in whole seconds.
    static constexpr int64_t kHeldMilliseconds = 1000;
    // The distinct replies in use at once: the full list and a few incremental steps, each plain
    // and compressed.
    static constexpr std::size_t kMaxEntries = 64;
    // What the kept replies hold at most; a larger reply is still sent shared, but not kept.
    // The full list of 150,000 aircraft is 39 MB.
    static constexpr std::size_t kMaxBytes = 64u << 20;

    // Milliseconds of a clock that never steps back.
    using Clock = std::function<int64_t()>;
    static int64_t steadyMilliseconds();

    // `freshMilliseconds`: how long a reply answers once the table has moved on. Replies that
    // must follow every change of their table (they carry no epoch) pass 0.
    explicit SharedReplies(Clock clock = steadyMilliseconds, int64_t freshMilliseconds = kFreshMilliseconds);

    // What one build made: the reply's bytes, and whether they may answer other requests (an
    // error reply is not shared).
    struct Built {
        SharedBytes bytes;
        bool shareable = true;
    };

    // The reply for `key` at `tableState`: the one kept when it still answers, else the one
    // build() makes, kept when it is shareable.
    template <typename Build>
    SharedBytes obtain(const std::string& key, uint64_t tableState, Build&& build) {
        if (SharedBytes kept = find(key, tableState)) return kept;
        ++buildCount;
        Built built = build();
        if (built.shareable) keep(key, tableState, built.bytes);
        return built.bytes;
    }

    // The reply kept under `key` while it answers at `tableState`; null otherwise, and one kept
    // under `key` that no longer answers is let go.
    SharedBytes find(const std::string& key, uint64_t tableState);
    // Keeps `bytes` under `key` as built at `tableState`, in place of what the key held; the
    // oldest replies go when the bounds would be passed.
    void keep(const std::string& key, uint64_t tableState, SharedBytes bytes);
    // Lets go of every reply that can no longer answer, so that a burst's replies do not stay
    // held once nobody asks; the connections still sending one keep it until they are done.
    void releaseStale();
    void clear();

    // Replies built by obtain() so far.
    uint64_t builds() const { return buildCount; }
    std::size_t size() const { return entries.size(); }
    // What the kept replies hold.
    std::size_t bytes() const { return heldBytes; }

  private:
    struct Entry {
        std::string key;
        uint64_t tableState;
        int64_t builtAt;
        SharedBytes bytes;
    };

    bool answers(const Entry& entry, uint64_t tableState, int64_t now) const;
    void erase(std::size_t index);

    Clock clock;
    int64_t freshMilliseconds;
    std::vector<Entry> entries;  // oldest first
    std::size_t heldBytes = 0;
    uint64_t buildCount = 0;
};
