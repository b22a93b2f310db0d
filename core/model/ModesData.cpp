#include "core/model/ModesData.h"

namespace {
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
    *this = ModesData();
}

const char* ModesData::label(ModesField field) {
    const unsigned bit = static_cast<unsigned>(field);
    return bit < static_cast<unsigned>(kFieldCount) ? kLabels[bit] : "";
}
