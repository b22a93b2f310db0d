#include "core/model/ModesData.h"

#include <cstring>
#include <type_traits>

namespace {
// clear() zeroes CAT to TIMESTAMP as bytes: they must all be plain values, in that order.
#define SKYLOOM_PLAIN_FIELD(name) static_assert(std::is_trivially_copyable_v<decltype(ModesData::name)>);
SKYLOOM_MODES_VALUE_FIELDS(SKYLOOM_PLAIN_FIELD)
#undef SKYLOOM_PLAIN_FIELD

// Indexed by presence bit; bit 41 is not used.
const char* const kLabels[ModesData::kFieldCount] = {
    "CALLSIGN", "CAT",   "CAT2",     "FS",    "CA",    "CF",    "DR",   "UM",      "SQUAWK", "LAT",   "LON",
    "NIC",      "NUCR",  "ALTITUDE", "MBIT",  "QBIT",  "GNSS",  "VSRC", "VR",      "TT",     "AST",   "IAS",
    "TAS",      "GS",    "PA",       "ACAS",  "ALRT",  "SPI",   "GR",   "IC",      "II",     "SSC",   "IFR",
    "TS",       "RI",    "CC",       "CPR",   "PS",    "WDIR",  "WSPD", "TEMP",    "",       "MCP",   "MCPS",
    "FMS",      "QNH",   "FCU",      "RA",    "TR",    "HAE",   "HAB",  "MACH",    "HDG",    "BDS20", "BDS40",
    "BDS44",    "BDS50", "BDS60",    "BDS61", "BDS65", "FMT30", "HRD",  "THDG",    "TTRK",   "AP",    "VNAV",
    "AHOLD",    "APPR",  "TCAS",     "TAT",   "VMI",   "HDA",   "HMI",  "TCASRUN", "SL",     "IMF",
};
}  // namespace

void ModesData::clear() {
    // Every message is decoded into a cleared record: the plain values between CAT and
    // TIMESTAMP are zeroed in one stroke rather than by building a whole new record.
    char* first = reinterpret_cast<char*>(&CAT);
    char* last = reinterpret_cast<char*>(&TIMESTAMP) + sizeof TIMESTAMP;
    std::memset(first, 0, static_cast<std::size_t>(last - first));
    presence[0] = 0;
    presence[1] = 0;
    DF = 0;
    TC = 0;
    ICAO = 0;
    CALLSIGN.clear();
}

const char* ModesData::label(ModesField field) {
    const unsigned bit = static_cast<unsigned>(field);
    return bit < static_cast<unsigned>(kFieldCount) ? kLabels[bit] : "";
}
