#pragma once

#include <cstdint>
#include <string>

#include "core/aircraft/TimedValue.h"
#include "core/model/ModesData.h"

// Ids of an aircraft's decoded detail fields; the JSON key of each is fieldMnemonic(id).
enum FieldId : uint8_t {
    FIELD_CAT = 0,
    FIELD_CAT2,
    FIELD_FS,
    FIELD_CA,
    FIELD_CF,
    FIELD_DR,
    FIELD_UM,
    FIELD_NIC,
    FIELD_NUCR,
    FIELD_MBIT,
    FIELD_QBIT,
    FIELD_GNSS,
    FIELD_VSRC,
    FIELD_AST,
    FIELD_IAS,
    FIELD_TAS,
    FIELD_PA,
    FIELD_ACAS,
    FIELD_ALRT,
    FIELD_SPI,
    FIELD_IC,
    FIELD_SSC,
    FIELD_IFR,
    FIELD_TS,
    FIELD_RI,
    FIELD_CC,
    FIELD_SL,
    FIELD_IIS,
    FIELD_PS,
    FIELD_WD,
    FIELD_WS,
    FIELD_TEMP,
    FIELD_PRS,
    FIELD_MCP,
    FIELD_MCPS,
    FIELD_FMS,
    FIELD_QNH,
    FIELD_FCU,
    FIELD_RA,
    FIELD_TR,
    FIELD_HAE,
    FIELD_HAB,
    FIELD_MACH,
    FIELD_HDG,
    FIELD_HRD,
    FIELD_THDG,
    FIELD_TTRK,
    FIELD_AP,
    FIELD_VNAV,
    FIELD_AHOLD,
    FIELD_APPR,
    FIELD_TCAS,
    FIELD_TCASR,
    FIELD_TAT,
    FIELD_VMI,
    FIELD_HDA,
    FIELD_HMI,
};
constexpr unsigned kFieldCount = 57;

// Ids of the database facts about an aircraft; the JSON key of each is infoFieldMnemonic(id).
enum InfoFieldId : uint8_t {
    INFO_MODES_COUNTRY = 0,
    INFO_COUNTRY,
    INFO_REGISTRATION,
    INFO_MANUFACTURER,
    INFO_ICAO_TYPE_CODE,
    INFO_TYPE,
    INFO_SERIAL_NO,
    INFO_POPULAR_NAME,
    INFO_GENERIC_NAME,
    INFO_AIRCRAFT_CLASS,
    INFO_ENGINES,
    INFO_OWNERSHIP_STATUS,
    INFO_REGISTERED_OWNERS,
    INFO_MTOW,
    INFO_YEAR_BUILT,
    INFO_USER_NOTES,
    INFO_USER_TAG,
    INFO_INFO_URL,
    INFO_OPERATOR_FLAG_CODE,
    INFO_SEEN,
    INFO_PHOTO_URL,
    INFO_SILHOUETTE_URL,
};
constexpr unsigned kInfoFieldCount = 22;

// One row of the field table: where a detail field comes from in a decoded message.
struct FieldSource {
    const char* key;
    FieldValue::Type type;
    bool hasSource;     // false: no decoded field feeds it
    ModesField source;  // presence bit of the decoded field
    int32_t ModesData::*intMember;
    uint8_t ModesData::*byteMember;
    double ModesData::*doubleMember;
};

// The field table row of an id; null at or beyond kFieldCount.
const FieldSource* fieldSource(unsigned id);

// JSON key of a detail field or of a database fact; "" for an unknown id.
std::string fieldMnemonic(unsigned id);
std::string infoFieldMnemonic(unsigned id);
