#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// The outside fetches of "api" requests that are running, by cache key. A request for a key
// that is being fetched waits for that fetch instead of starting another, and only a few
// fetches run at once: a burst of requests, even from clients that leave at once, never opens
// more than a few outside connections, and a fetch nobody waits for any more is not repeated
// while it runs (it still ends by its reply or its deadline). Joined on the web thread,
// finished on the main thread. Lock order: this lock, then the HttpServer lock (stillWaiting).
class FetchesInFlight {
  public:
    // Far more than one page asks for at once; each fetch holds an outside socket up to its deadline.
    static constexpr std::size_t kMaxFetches = 16;
    // Requests still waiting for one fetch; more than a few pages showing the same airport.
    static constexpr std::size_t kMaxWaiters = 64;

    enum class Joined {
        Start,    // no fetch of the key ran: the caller starts one and it ends with finish
        Wait,     // the running fetch answers this response too
        Refused,  // too many fetches or waiters: the caller answers at once
    };

    // stillWaiting(id) tells whether an earlier waiter's response is still pending; a full list
    // of waiters drops those that are not before it refuses.
    Joined join(const std::string& key, uint32_t responseId,
                const std::function<bool(uint32_t)>& stillWaiting);
    // The fetch of key has ended: returns the responses that wait for its answer.
    std::vector<uint32_t> finish(const std::string& key);
    std::size_t size();

  private:
    std::mutex mutex;
    std::unordered_map<std::string, std::vector<uint32_t>> waiting;
};
