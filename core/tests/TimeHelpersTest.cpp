/*
 * Checks the time helpers against boost posix times and the TZ environment variable: epoch seconds
 * drop any fraction toward zero, and the local offset follows the zone in effect.
 */
#include "core/TimeHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <boost/date_time/posix_time/posix_time.hpp>

using boost::gregorian::date;
using boost::posix_time::microseconds;
using boost::posix_time::ptime;
using boost::posix_time::seconds;

TEST(TimeHelpersTest, EpochSecondsTruncateTowardZero) {
    const ptime epoch(date(1970, 1, 1));
    struct Case {
        ptime time;
        int64_t expected;
    } cases[] = {
        {epoch, 0},
        {epoch + seconds(1) + microseconds(999999), 1},
        {epoch - microseconds(500000), 0},
        {epoch - seconds(2), -2},
        {ptime(date(1994, 11, 6), seconds(8 * 3600 + 49 * 60 + 37)), 784111777},
    };
    for (const Case& c : cases) EXPECT_EQ(toEpochSeconds(c.time), c.expected) << c.time;
}

TEST(TimeHelpersTest, LocalOffsetFollowsTheZone) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    struct Case {
        const char* zone;
        int64_t offset;
    } cases[] = {{"UTC0", 0}, {"XXX-1", 3600}, {"YYY5", -5 * 3600}};
    for (const Case& c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        EXPECT_EQ(localUtcOffsetSeconds(), c.offset) << c.zone;
    }
    // TZ is restored and re-read, so later tests see the original zone.
    if (old) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}
