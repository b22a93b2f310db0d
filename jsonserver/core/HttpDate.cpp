// HTTP dates of the web server core: the one format it writes and the four it reads.

#include <cstdio>
#include <cstring>

#include "jsonserver/core/WebServer.h"

namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

constexpr int64_t kSecondsPerDay = 86400;

// Days from 1970-01-01 to the given Gregorian date (month 1-12), by whole 400-year eras.
int64_t daysSinceEpoch(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2 ? 1 : 0;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t yearOfEra = year - era * 400;
    int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

int monthNumber(const char* name) {
    for (int i = 0; i < 12; ++i) {
        if (std::strcmp(name, kMonths[i]) == 0) return i + 1;
    }
    return 0;
}

}  // namespace

// Written by hand rather than strftime so that the names stay English whatever the locale.
void formatHttpDate(char* buffer, time_t when) {
    struct tm calendar {};
    gmtime_r(&when, &calendar);
    formatTruncated(buffer, kHttpDateSize, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                    kWeekdays[calendar.tm_wday % 7], calendar.tm_mday, kMonths[calendar.tm_mon % 12],
                    calendar.tm_year + 1900, calendar.tm_hour, calendar.tm_min, calendar.tm_sec);
}

time_t parseHttpDate(const char* text) {
    static const char* const kFormats[] = {
        "%d/%3s/%d %d:%d:%d",
        "%d %3s %d %d:%d:%d",
        "%*3s, %d %3s %d %d:%d:%d",
        "%d-%3s-%d %d:%d:%d",
    };
    for (const char* format : kFormats) {
        int day, year, hour, minute, second;
        char month[4] = {};
        if (std::sscanf(text, format, &day, month, &year, &hour, &minute, &second) != 6) continue;
        int monthIndex = monthNumber(month);
        if (year <= 1970 || monthIndex == 0) return 0;
        int64_t days = daysSinceEpoch(year, monthIndex, day);
        return static_cast<time_t>(days * kSecondsPerDay + int64_t{hour} * 3600 + int64_t{minute} * 60 +
                                   second);
    }
    return 0;
}
