/*
 * Tests the web server core's HTTP date reader and writer and its case-insensitive compare.
 * parseHttpDate takes the weekday-led GMT form and three day-month-year forms, and returns 0 for
 * any text it refuses. formatHttpDate fills a kHttpDateSize buffer in the weekday-led form, which
 * parseHttpDate reads back unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jsonserver/core/WebServer.h"

namespace {

TEST(HttpDateTest, ReadsTheFourDateForms) {
    // Expected values are seconds since 1970 UTC; for example, 1 Jan 1971 is 365 × 86400 =
    // 31536000. 4107542400 exceeds 2^31 − 1, so it needs a 64-bit time_t.
    const std::vector<std::pair<const char*, time_t>> cases = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"06 Nov 1994 08:49:37", 784111777},
        {"06/Nov/1994 08:49:37", 784111777},
        {"06-Nov-1994 08:49:37", 784111777},
        {"Thu, 01 Jan 1971 00:00:00 GMT", 31536000},
        {"Tue, 29 Feb 2000 23:59:59 GMT", 951868799},
        {"Sat, 01 Mar 2100 00:00:00 GMT", 4107542400},
        {"Thu, 01 Jan 1970 00:00:01 GMT", 0},  // 1970 itself is not taken
        {"Sun, 06 nov 1994 08:49:37 GMT", 0},  // month names are case-sensitive
        {"Sun, 06 Nvm 1994 08:49:37 GMT", 0},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 0},
        {"06 Nov 1994", 0},
        {"", 0},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parseHttpDate(text), expected) << text;
    }
}

TEST(HttpDateTest, WritesWhatItReads) {
    char text[kHttpDateSize];
    formatHttpDate(text, 784111777);
    EXPECT_STREQ(text, "Sun, 06 Nov 1994 08:49:37 GMT");
    for (time_t when : {time_t{31536000}, time_t{951868799}, time_t{1494028800}, time_t{4107542400}}) {
        formatHttpDate(text, when);
        EXPECT_EQ(parseHttpDate(text), when) << text;
    }
}

TEST(HttpDateTest, ComparesWithoutRegardToCase) {
    // Gives a strcmp-like sign: zero for equal text in any case, negative when the first is a
    // proper prefix of the second, positive when it is longer.
    EXPECT_EQ(compareNoCase("Keep-Alive", "keep-alive"), 0);
    EXPECT_EQ(compareNoCase("", ""), 0);
    EXPECT_LT(compareNoCase("keep", "keep-alive"), 0);
    EXPECT_GT(compareNoCase("close", "Clos"), 0);
}

}  // namespace
