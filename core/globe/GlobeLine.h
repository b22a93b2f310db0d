#pragma once

#include <cstdint>
#include <string>

struct GlobeRecord;

// Appends the Vadez-E line of one record: 84 fields separated by ':', an empty field for a value
// not known, the station id last, then CR LF. `now` gives the ages of the message times.
void appendGlobeLine(std::string& out, const GlobeRecord& record, uint32_t now, const std::string& station);

// Field 13: "G" on the ground, else "A" (up to 4999 ft) or "F" and the altitude in hundreds of feet.
void appendAltitudeCode(std::string& out, const GlobeRecord& record);
