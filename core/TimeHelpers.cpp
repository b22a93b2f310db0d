#include "core/TimeHelpers.h"

#include <ctime>

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

int64_t toEpochSeconds(const boost::posix_time::ptime& time) {
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return (time - epoch).total_microseconds() / 1000000;
}

int64_t localUtcOffsetSeconds() {
    // Both calendar times come from one clock reading, so a second boundary cannot fall between them.
    const boost::posix_time::ptime utc = boost::posix_time::from_time_t(std::time(nullptr));
    const boost::posix_time::ptime local =
        boost::date_time::c_local_adjustor<boost::posix_time::ptime>::utc_to_local(utc);
    return toEpochSeconds(local) - toEpochSeconds(utc);
}
