/*
 * Formats SBS date-time text from microsecond clock readings. SbsTimeFormatter calls gmtime_r or
 * localtime_r only when the whole second or the local/UTC choice changes; otherwise it reuses the
 * cached prefix and appends only the milliseconds. The free functions format the current time
 * through a fresh formatter each call.
 */
#include "feeds/encode/SbsTime.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {
// 23 - 3 = 20 characters, "YYYY/MM/DD,HH:MM:SS.", are cached.
constexpr std::size_t kPrefixLength = kSbsTimeLength - 3;  // the milliseconds follow the '.'

std::string formatNow(bool localTime) {
    char text[kSbsTimeLength];
    // A fresh formatter has nothing cached, so every call here goes through the calendar
    // conversion.
    SbsTimeFormatter formatter;
    formatter.write(sbsClockMicros(), localTime, text);
    return std::string(text, kSbsTimeLength);
}
}  // namespace

int64_t sbsClockMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void SbsTimeFormatter::write(int64_t micros, bool localTime, char* out) {
    int64_t second = micros / 1000000;
    int64_t micro = micros % 1000000;
    // Floors the split for moments before 1970: -1 µs becomes second -1 and micro 999999, not
    // second 0 and micro -1.
    if (micro < 0) {
        micro += 1000000;
        second -= 1;
    }
    if (second != cachedSecond || localTime != cachedLocal) {
        const std::time_t t = static_cast<std::time_t>(second);
        std::tm parts{};
        if (localTime) {
            localtime_r(&t, &parts);
        } else {
            gmtime_r(&t, &parts);
        }
        char text[64];
        std::snprintf(text, sizeof(text), "%04d/%02d/%02d,%02d:%02d:%02d.", parts.tm_year + 1900,
                      parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
        // Only the 20 prefix characters are kept; the NUL that snprintf writes after the '.' is
        // not copied.
        std::memcpy(cachedPrefix, text, kPrefixLength);
        cachedSecond = second;
        cachedLocal = localTime;
    }
    std::memcpy(out, cachedPrefix, kPrefixLength);
    // Milliseconds are truncated, not rounded: 6789 µs gives 6, written "006".
    const int millis = static_cast<int>(micro / 1000);
    out[kPrefixLength] = static_cast<char>('0' + millis / 100);
    out[kPrefixLength + 1] = static_cast<char>('0' + millis / 10 % 10);
    out[kPrefixLength + 2] = static_cast<char>('0' + millis % 10);
}

std::string formatSbsTimeLocal() {
    return formatNow(true);
}

std::string formatSbsTimeUtc() {
    return formatNow(false);
}
