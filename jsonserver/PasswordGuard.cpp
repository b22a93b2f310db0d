#include "jsonserver/PasswordGuard.h"

#include <algorithm>
#include <chrono>
#include <tuple>
#include <utility>

namespace {

// Every line of an address is at least this far from its last one.
constexpr std::chrono::seconds kLineInterval(PasswordGuard::kWindowSeconds);

std::string lineFor(const std::string& address) {
    return "Wrong web password from " + address;
}

// The guard's seconds back on the steady clock, for its lines.
ThrottledLine::Clock::time_point asClock(time_t now) {
    return ThrottledLine::Clock::time_point(std::chrono::seconds(now));
}

}  // namespace

PasswordGuard::Record::Record(const std::string& text) : line(text, LOG_ERROR, kLineInterval) {}

PasswordGuard::PasswordGuard()
    : others(lineFor("addresses beyond the " + std::to_string(kMaxAddresses) + " watched")) {}

time_t PasswordGuard::seconds(ThrottledLine::Clock::time_point now) {
    return static_cast<time_t>(
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
}

time_t PasswordGuard::admit(const std::string& address, bool rightPassword, time_t now) {
    Record& record = recordFor(address, now);
    record.lastTry = now;
    if (now - record.windowStart >= kWindowSeconds) {
        record.windowStart = now;
        record.failures = 0;
    }
    // Slowed once its free failures are used up, and while answers of its still wait their turn.
    const bool slowed = record.failures >= kFreeFailures || record.slotSecond >= now;
    if (!rightPassword) {
        ++record.failures;
        record.line.report(asClock(now));
    }
    if (!slowed) return now;
    time_t slot = std::max(now, record.slotSecond);
    if (slot == record.slotSecond && record.slotAnswers >= kAnswersPerSecond) ++slot;
    if (slot - now > kMaxWaitSeconds) return kNotAnswered;
    if (slot != record.slotSecond) {
        record.slotSecond = slot;
        record.slotAnswers = 0;
    }
    ++record.slotAnswers;
    return slot;
}

void PasswordGuard::tidy(time_t now) {
    if (now == lastTidy) return;
    lastTidy = now;
    for (auto it = records.begin(); it != records.end();) {
        if (quiet(it->second, now)) {
            it = records.erase(it);  // its line writes the count it still owes
        } else {
            ++it;
        }
    }
}

bool PasswordGuard::quiet(const Record& record, time_t now) const {
    return now - record.lastTry >= kWindowSeconds && record.slotSecond < now;
}

PasswordGuard::Record& PasswordGuard::recordFor(const std::string& address, time_t now) {
    auto found = records.find(address);
    if (found != records.end()) return found->second;
    if (records.size() >= kMaxAddresses) tidy(now);
    if (records.size() >= kMaxAddresses) return others;
    return records
        .emplace(std::piecewise_construct, std::forward_as_tuple(address),
                 std::forward_as_tuple(lineFor(address)))
        .first->second;
}
