#pragma once

#include <chrono>
#include <thread>

// The one way tests wait for something the code under test does on another thread or in another
// process: check the condition until it holds or the time is up. A test asserts on the result,
// so an event that never comes fails it instead of passing unseen.

namespace testsupport {

// Long enough for a loaded machine and a sanitized build; an event that has not come by then will not.
constexpr std::chrono::seconds kEventDeadline(10);
// Short enough that a wait ends soon after its event, long enough not to busy a core.
constexpr std::chrono::milliseconds kCheckInterval(10);

// Checks `done` until it holds or `limit` has passed, every `interval`; true when it held.
template <typename Condition>
bool waitUntil(Condition done, std::chrono::steady_clock::duration limit = kEventDeadline,
               std::chrono::steady_clock::duration interval = kCheckInterval) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(interval);
    }
    return true;
}

}  // namespace testsupport
