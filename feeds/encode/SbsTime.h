#pragma once

#include <cstdint>
#include <string>

// Characters of an SBS date-time text: "2024/01/02,03:04:05.006".
constexpr std::size_t kSbsTimeLength = 23;

// The date-time text for now, local time or UTC.
std::string formatSbsTimeLocal();
std::string formatSbsTimeUtc();

// Writes the date-time text of a moment given in microseconds since 1970. Remembers the
// date and time of the last second it formatted, since consecutive messages share it.
class SbsTimeFormatter {
  public:
    // Writes kSbsTimeLength characters to out.
    void write(int64_t micros, bool localTime, char* out);

  private:
    int64_t cachedSecond = -1;
    bool cachedLocal = false;
    char cachedPrefix[kSbsTimeLength] = {};  // everything up to and including the '.'
};

// Microseconds since 1970 from the system clock.
int64_t sbsClockMicros();
