#pragma once

#include <cstdint>

#include <boost/date_time/posix_time/posix_time_types.hpp>

// Whole seconds since 1970-01-01 00:00:00 on the argument's own time scale, truncated toward zero.
int64_t toEpochSeconds(const boost::posix_time::ptime& time);

// The local zone's offset east of UTC in whole seconds, summer time included.
int64_t localUtcOffsetSeconds();
