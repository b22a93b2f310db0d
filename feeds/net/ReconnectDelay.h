#pragma once

#include <algorithm>
#include <cstdlib>

// Back-off for connecting endpoints: the first wait is 10 s, then it doubles up to 600 s with
// -10..+9 s of jitter so that many peers restarted together do not reconnect in step.
constexpr unsigned kFirstReconnectDelay = 10;
constexpr unsigned kMaxReconnectDelay = 600;

inline unsigned nextReconnectDelay(unsigned delay) {
    unsigned next = std::min(delay * 2, kMaxReconnectDelay);
    const int jittered = static_cast<int>(next) + std::rand() % 20 - 10;
    return static_cast<unsigned>(std::max(jittered, static_cast<int>(kFirstReconnectDelay)));
}
