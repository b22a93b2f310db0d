#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>

#include "core/ThrottledError.h"

// The bytes that outside replies hold in memory at once, over every fetch in flight and the
// reply texts they fill until the web thread has handed those to their connections. A fetch
// takes its share as the body arrives; one that would pass the bound ends as failed. Taken on
// the main thread, given back on the main and the web thread.
class ReplyBudget {
  public:
    // Room for the largest reply a fetch takes with its JSON text, twice; the services' real
    // replies take kilobytes. Sixteen fetches of 8 MiB at once would hold a few hundred MiB.
    static constexpr std::size_t kMaxBytes = 32u << 20;

    // A share of the budget; gives back what it holds when it goes. Moves, never copies.
    class Hold {
      public:
        Hold() = default;
        explicit Hold(ReplyBudget* budget) : budget(budget) {}
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        ~Hold() { release(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        // Takes or gives back bytes so that this holds `bytes`; false, holding what it held,
        // when the budget cannot give that many (or this is not tied to a budget).
        bool resize(std::size_t bytes);
        void release();
        std::size_t bytes() const { return held; }

      private:
        ReplyBudget* budget = nullptr;
        std::size_t held = 0;
    };

    explicit ReplyBudget(std::size_t limit = kMaxBytes);
    ReplyBudget(const ReplyBudget&) = delete;
    ReplyBudget& operator=(const ReplyBudget&) = delete;

    // The process's budget; it outlives every reply.
    static ReplyBudget& outsideReplies();

    Hold hold() { return Hold(this); }
    std::size_t limit() const { return maxBytes; }
    std::size_t used() const { return usedBytes.load(); }
    // What a hold could still take now.
    std::size_t available() const;
    // One reply refused for the bound: an ERROR line, at most one a second.
    void reportRefused();

  private:
    bool take(std::size_t bytes);
    void give(std::size_t bytes);

    const std::size_t maxBytes;
    std::atomic<std::size_t> usedBytes{0};
    std::mutex refusedMutex;
    ThrottledError refused;
};

// The failure text of a fetch or reply refused for the bound.
constexpr const char* kReplyBudgetExceeded = "Too much outside reply data in flight";
