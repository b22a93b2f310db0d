#include "feeds/net/OwedCountTimer.h"

#include <utility>

void OwedCountTimer::arm(Clock::time_point due, std::function<void()> onDue) {
    armed = true;
    timer.expires_at(due);
    const unsigned armedAs = generation;
    timer.async_wait([this, armedAs, onDue = std::move(onDue)](const boost::system::error_code& error) {
        if (armedAs != generation) return;
        armed = false;
        if (!error) onDue();
    });
}

void OwedCountTimer::cancel() {
    ++generation;
    armed = false;
    boost::system::error_code ignored;
    timer.cancel(ignored);
}
