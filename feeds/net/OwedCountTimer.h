#pragma once

#include <boost/asio/io_service.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>

#include "core/ThrottledError.h"

// Writes the counts that an owner's throttled lines owe once their interval is over, on the
// owner's own thread, so that a count does not wait for another occurrence that may come hours
// later. Armed only while a count is owed: a quiet server runs no timer for it.
class OwedCountTimer {
  public:
    using Clock = ThrottledLine::Clock;

    explicit OwedCountTimer(boost::asio::io_service& ioService) : timer(ioService) {}

    // Whether arm() is wanted: a count is owed at `due` and no wait is armed. Cheap enough for the
    // path of every occurrence.
    bool wanted(Clock::time_point due) const { return !armed && due != Clock::time_point::max(); }
    // Calls `onDue` on the io_service's thread once `due` has come; what it holds (its owner) stays
    // alive until then.
    void arm(Clock::time_point due, std::function<void()> onDue);
    // The wait armed, if any, ends without calling its onDue.
    void cancel();

  private:
    boost::asio::steady_timer timer;
    bool armed = false;
    unsigned generation = 0;  // a wait whose end was already queued when cancelled finds it changed
};
