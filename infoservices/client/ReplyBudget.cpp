/*
 * Counts the bytes of replies in flight against one limit with an atomic counter: take succeeds
 * only when the whole amount fits, and give subtracts. Hold is the share one reply keeps; resize
 * takes or returns only the difference, so growing a hold from 3 to 5 bytes takes 2. Refusal
 * reports go through a mutex because the throttled error is shared between threads.
 */
#include "infoservices/client/ReplyBudget.h"

#include <string>
#include <utility>

// The source is left empty, so its destructor gives nothing back a second time.
ReplyBudget::Hold::Hold(Hold&& other) noexcept
    : budget(std::exchange(other.budget, nullptr)), held(std::exchange(other.held, 0)) {}

ReplyBudget::Hold& ReplyBudget::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        // What this hold had goes back first, then it takes over the other's share.
        release();
        budget = std::exchange(other.budget, nullptr);
        held = std::exchange(other.held, 0);
    }
    return *this;
}

bool ReplyBudget::Hold::resize(std::size_t bytes) {
    if (bytes == held) return true;
    // A hold without a budget succeeds only when asked for the size it already has.
    if (!budget) return false;
    if (bytes < held) {
        budget->give(held - bytes);
    } else if (!budget->take(bytes - held)) {
        return false;
    }
    held = bytes;
    return true;
}

void ReplyBudget::Hold::release() {
    if (budget && held > 0) budget->give(held);
    held = 0;
}

namespace {

std::string sizeText(std::size_t bytes) {
    // Only exact multiples of a MiB print as MiB: 32 << 20 gives "32 MiB", 1048577 gives "1048577
    // bytes".
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

ReplyBudget::ReplyBudget(std::size_t limit)
    : maxBytes(limit),
      refused("Outside replies in flight reached their bound of " + sizeText(limit) +
              ": a fetch or its reply was refused") {}

ReplyBudget& ReplyBudget::outsideReplies() {
    // Never destroyed: a reply may still be freed while the process exits.
    static ReplyBudget* const budget = new ReplyBudget();
    return *budget;
}

std::size_t ReplyBudget::available() const {
    const std::size_t used = usedBytes.load();
    return used < maxBytes ? maxBytes - used : 0;
}

bool ReplyBudget::take(std::size_t bytes) {
    std::size_t used = usedBytes.load();
    do {
        // Checking bytes > maxBytes first keeps maxBytes - bytes from wrapping; a failed exchange
        // reloads used and checks the bound again.
        if (bytes > maxBytes || used > maxBytes - bytes) return false;
    } while (!usedBytes.compare_exchange_weak(used, used + bytes));
    return true;
}

void ReplyBudget::give(std::size_t bytes) {
    usedBytes.fetch_sub(bytes);
}

void ReplyBudget::reportRefused() {
    std::lock_guard<std::mutex> lock(refusedMutex);
    refused.report();
}
