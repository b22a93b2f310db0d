/*
 * Maps each detail field id to its JSON key, its value type, the presence bit of the decoded
 * message field that feeds it, and a pointer to the ModesData member holding the value. A second
 * array maps database fact ids to their keys. Both arrays are indexed directly by id, so their
 * rows must stay in the order of FieldId and InfoFieldId. Every lookup checks the id against the
 * array's size before indexing.
 */
#include "core/aircraft/FieldMnemonic.h"

namespace {
using F = ModesField;
constexpr FieldValue::Type I = FieldValue::INT;
constexpr FieldValue::Type R = FieldValue::FLOAT;
constexpr FieldValue::Type B = FieldValue::BYTE;

// Each helper sets the member pointer that matches its type and leaves the other two null, so a
// reader picks the pointer by type. An INT row is read through intMember, a BYTE row through
// byteMember, and a FLOAT row through doubleMember.
constexpr FieldSource intRow(const char* key, F source, int32_t ModesData::*member) {
    return {key, I, true, source, member, nullptr, nullptr};
}
constexpr FieldSource byteRow(const char* key, F source, uint8_t ModesData::*member) {
    return {key, B, true, source, nullptr, member, nullptr};
}
constexpr FieldSource floatRow(const char* key, F source, double ModesData::*member) {
    return {key, R, true, source, nullptr, nullptr, member};
}

// The barometric pressure field is named in the table but no decoder output feeds it.
const FieldSource fieldTable[kFieldCount] = {
    intRow("CAT", F::CAT, &ModesData::CAT),
    intRow("CAT2", F::CAT2, &ModesData::CAT2),
    intRow("FS", F::FS, &ModesData::FS),
    intRow("CA", F::CA, &ModesData::CA),
    intRow("CF", F::CF, &ModesData::CF),
    intRow("DR", F::DR, &ModesData::DR),
    intRow("UM", F::UM, &ModesData::UM),
    intRow("NIC", F::NIC, &ModesData::NIC),
    intRow("NUCR", F::NUCR, &ModesData::NUCR),
    intRow("MBIT", F::MBIT, &ModesData::MBIT),
    intRow("QBIT", F::QBIT, &ModesData::QBIT),
    intRow("GNSS", F::GNSS, &ModesData::GNSS),
    intRow("VSRC", F::VSRC, &ModesData::VSRC),
    intRow("AST", F::AST, &ModesData::AST),
    intRow("IAS", F::IAS, &ModesData::IAS),
    intRow("TAS", F::TAS, &ModesData::TAS),
    byteRow("PA", F::PA, &ModesData::PA),
    byteRow("ACAS", F::ACAS, &ModesData::ACAS),
    byteRow("ALRT", F::ALRT, &ModesData::ALRT),
    byteRow("SPI", F::SPI, &ModesData::SPI),
    intRow("IC", F::IC, &ModesData::IC),
    byteRow("SSC", F::SSC, &ModesData::SSC),
    intRow("IFR", F::IFR, &ModesData::IFR),
    byteRow("TS", F::TS, &ModesData::TS),
    intRow("RI", F::RI, &ModesData::RI),
    byteRow("CC", F::CC, &ModesData::CC),
    intRow("SL", F::SL, &ModesData::SL),
    intRow("IIS", F::II, &ModesData::II),
    intRow("PS", F::PS, &ModesData::PS),
    intRow("WD", F::WDIR, &ModesData::WDIR),
    intRow("WS", F::WSPD, &ModesData::WSPD),
    floatRow("TEMP", F::TEMP, &ModesData::TEMP),
    {"PRS", I, false, F::CALLSIGN, nullptr, nullptr, nullptr},
    intRow("MCP", F::MCP, &ModesData::MCP),
    intRow("MCPS", F::MCPS, &ModesData::MCPS),
    intRow("FMS", F::FMS, &ModesData::FMS),
    intRow("QNH", F::QNH, &ModesData::QNH),
    intRow("FCU", F::FCU, &ModesData::FCU),
    floatRow("RA", F::RA, &ModesData::RA),
    floatRow("TR", F::TR, &ModesData::TR),
    intRow("HAE", F::HAE, &ModesData::HAE),
    byteRow("HAB", F::HAB, &ModesData::HAB),
    intRow("MACH", F::MACH, &ModesData::MACH),
    floatRow("HDG", F::HDG, &ModesData::HDG),
    byteRow("HRD", F::HRD, &ModesData::HRD),
    intRow("THDG", F::THDG, &ModesData::THDG),
    intRow("TTRK", F::TTRK, &ModesData::TTRK),
    byteRow("AP", F::AP, &ModesData::AP),
    byteRow("VNAV", F::VNAV, &ModesData::VNAV),
    byteRow("AHOLD", F::AHOLD, &ModesData::AHOLD),
    byteRow("APPR", F::APPR, &ModesData::APPR),
    intRow("TCAS", F::TCAS, &ModesData::TCAS),
    byteRow("TCASR", F::TCASRUN, &ModesData::TCASRUN),
    intRow("TAT", F::TAT, &ModesData::TAT),
    intRow("VMI", F::VMI, &ModesData::VMI),
    intRow("HDA", F::HDA, &ModesData::HDA),
    intRow("HMI", F::HMI, &ModesData::HMI),
};

// Indexed by InfoFieldId, so "MC" is the key of INFO_MODES_COUNTRY and "SURL" the key of
// INFO_SILHOUETTE_URL.
const char* const infoKeys[kInfoFieldCount] = {
    "MC", "CY", "RG", "MF", "ITC", "TY", "SN", "PN", "GN",  "AC",   "E",
    "OS", "RO", "MW", "YB", "UN",  "UT", "IU", "OF", "SEE", "AURL", "SURL",
};
}  // namespace

// The returned row lives in a static table and stays valid for the whole run. A row can have
// hasSource false and all three member pointers null, as FIELD_PRS does, so callers check
// hasSource before reading a value. Ids past the table, such as 57, return null.
const FieldSource* fieldSource(unsigned id) {
    return id < kFieldCount ? &fieldTable[id] : nullptr;
}

// Builds a new string from the key on each call.
std::string fieldMnemonic(unsigned id) {
    return id < kFieldCount ? fieldTable[id].key : "";
}

std::string infoFieldMnemonic(unsigned id) {
    return id < kInfoFieldCount ? infoKeys[id] : "";
}
