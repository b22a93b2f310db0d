#include "core/decode/CommB.h"

#include "core/decode/DecodedField.h"
#include "core/decode/ModesCodes.h"

namespace {

// First byte of an identification register (register number 2,0).
constexpr uint8_t kIdentificationRegister = 0x20;

// Plausible ranges of the values that are stored.
constexpr int32_t kMinTemperatureQuarters = -320;  // -80 degrees Celsius
constexpr int32_t kMaxTemperatureQuarters = 240;   // +60 degrees Celsius
constexpr uint32_t kMinSelectedAltitude = 101;     // feet
constexpr uint32_t kMaxSelectedAltitude = 49999;
constexpr double kMinPressure = 950;  // hectopascal, exclusive
constexpr double kMaxPressure = 1100;
constexpr double kMaxRollDegrees = 30;  // exclusive, either side
constexpr uint32_t kMinAirspeed = 41;   // knots
constexpr uint32_t kMaxAirspeed = 599;
constexpr uint32_t kMaxMachThousandths = 999;

// A track and turn candidate beyond these is a heading and speed report whose bits happen to
// fit the track report's status rules: no airliner rolls that far, flies that fast, or sees
// its ground speed and true airspeed that far apart.
constexpr int32_t kMaxPlausibleRoll = 50;          // degrees, either side
constexpr uint32_t kMaxPlausibleSpeed = 600;       // knots, true airspeed or ground speed
constexpr uint32_t kMaxAirToGroundSpeedGap = 200;  // knots
constexpr int32_t kRollStepsPer45Degrees = 256;    // roll is counted in 45/256-degree steps

// Angle of a signed 90/512-degree field in whole degrees, 0 to 359.
int32_t wholeDegrees(int32_t value) {
    const int32_t degrees = value * 90 / 512;
    return degrees < 0 ? degrees + 360 : degrees;
}

}  // namespace

CommB::CommB(const uint8_t* mb) : bytes(mb), field(0) {
    for (int i = 0; i < 7; ++i) {
        field = (field << 8) | mb[i];
    }
}

bool CommB::infer(ModesData& data) const {
    return meteorologicalRoutineReport(data) || selectedVerticalIntention(data) || trackAndTurnReport(data) ||
           headingAndSpeedReport(data) || identification(data);
}

bool CommB::meteorologicalRoutineReport(ModesData& data) const {
    const uint32_t source = bits(1, 4);
    if (source < 1 || source > 4) {
        return false;
    }
    const bool wind = bit(5);
    const bool temperature = bit(23);
    if (!(wind || temperature || bit(35) || bit(47) || bit(50))) {
        return false;
    }
    if (!statusConsistent(5, 6, 22) || !statusConsistent(23, 24, 34) || !statusConsistent(35, 36, 46) ||
        !statusConsistent(47, 48, 49) || !statusConsistent(50, 51, 56)) {
        return false;
    }
    const int32_t quarters = signedBits(24, 25, 34);
    if (temperature && (quarters < kMinTemperatureQuarters || quarters > kMaxTemperatureQuarters)) {
        return false;
    }
    if (temperature) {
        SET_FIELD(data, TEMP, quarters * 0.25);
    }
    if (wind) {
        SET_FIELD(data, WSPD, static_cast<int32_t>(bits(6, 14)));
        SET_FIELD(data, WDIR, static_cast<int32_t>((bits(15, 22) * 180) >> 8));
    }
    data.set(ModesField::BDS44);
    return true;
}

bool CommB::selectedVerticalIntention(ModesData& data) const {
    if (!(bit(1) || bit(14) || bit(27) || bit(48) || bit(54))) {
        return false;
    }
    if (!clean(40, 47) || !clean(52, 53)) {
        return false;
    }
    if (!statusConsistent(1, 2, 13) || !statusConsistent(14, 15, 26) || !statusConsistent(27, 28, 39) ||
        !statusConsistent(48, 49, 51) || !statusConsistent(54, 55, 56)) {
        return false;
    }
    // Out-of-range values are dropped; the register is still taken.
    const uint32_t mcp = bits(2, 13) * 16;
    if (bit(1) && mcp >= kMinSelectedAltitude && mcp <= kMaxSelectedAltitude) {
        SET_FIELD(data, MCP, static_cast<int32_t>(mcp / 100));
    }
    const uint32_t fms = bits(15, 26) * 16;
    if (bit(14) && fms >= kMinSelectedAltitude && fms <= kMaxSelectedAltitude) {
        SET_FIELD(data, FMS, static_cast<int32_t>(fms / 100));
    }
    const double pressure = bits(28, 39) * 0.1 + 800;
    if (bit(27) && pressure > kMinPressure && pressure < kMaxPressure) {
        SET_FIELD(data, QNH, static_cast<int32_t>(pressure));
    }
    if (bit(48)) {
        SET_FIELD(data, FCU, static_cast<int32_t>(bits(49, 51)));
    }
    if (bit(54)) {
        SET_FIELD(data, MCPS, static_cast<int32_t>(bits(55, 56)));
    }
    data.set(ModesField::BDS40);
    return true;
}

bool CommB::trackAndTurnReport(ModesData& data) const {
    // Without one of its own status bits the field can only be a heading and speed report.
    if (!(bit(1) || bit(12) || bit(24) || bit(35) || bit(46))) {
        return false;
    }
    if (!statusConsistent(1, 2, 11) || !statusConsistent(12, 13, 23) || !statusConsistent(24, 25, 34) ||
        !statusConsistent(35, 36, 45) || !statusConsistent(46, 47, 56)) {
        return false;
    }
    if (!trackAndTurnPlausible()) {
        return false;
    }
    if (bit(1)) {
        const double roll = signedBits(2, 3, 11) * 0.17578125;
        if (roll > -kMaxRollDegrees && roll < kMaxRollDegrees) {
            SET_FIELD(data, RA, roll);
        }
    }
    if (bit(35)) {
        SET_FIELD(data, TR, signedBits(36, 37, 45) * 0.03125);
    }
    if (bit(46)) {
        const uint32_t tas = bits(47, 56) * 2;
        if (tas >= kMinAirspeed && tas <= kMaxAirspeed) {
            SET_FIELD(data, TAS, static_cast<int32_t>(tas));
        }
    }
    if (bit(12)) {
        SET_FIELD(data, TT, wholeDegrees(signedBits(13, 14, 23)));
    }
    data.set(ModesField::BDS50);
    return true;
}

// Checked before anything is stored, so a rejected candidate leaves no values behind. Whole
// numbers only: the roll limit is compared in the field's own steps.
bool CommB::trackAndTurnPlausible() const {
    if (bit(1)) {
        const int32_t steps = signedBits(2, 3, 11);
        const int32_t magnitude = steps < 0 ? -steps : steps;
        if (magnitude * 45 > kMaxPlausibleRoll * kRollStepsPer45Degrees) {
            return false;
        }
    }
    // The ground speed is read only here; the register stores no value of it.
    const bool hasGroundSpeed = bit(24);
    const bool hasAirspeed = bit(46);
    const uint32_t groundSpeed = bits(25, 34) * 2;
    const uint32_t airspeed = bits(47, 56) * 2;
    if ((hasGroundSpeed && groundSpeed > kMaxPlausibleSpeed) ||
        (hasAirspeed && airspeed > kMaxPlausibleSpeed)) {
        return false;
    }
    if (hasGroundSpeed && hasAirspeed) {
        const uint32_t gap = groundSpeed > airspeed ? groundSpeed - airspeed : airspeed - groundSpeed;
        if (gap > kMaxAirToGroundSpeedGap) {
            return false;
        }
    }
    return true;
}

bool CommB::headingAndSpeedReport(ModesData& data) const {
    if (!(bit(1) || bit(12) || bit(13) || bit(24) || bit(35) || bit(46))) {
        return false;
    }
    if (!statusConsistent(1, 2, 12)) {
        return false;
    }
    if (!bit(1) && !bit(13) && !(bit(24) || bit(35) || bit(46))) {
        return false;
    }
    if (!statusConsistent(13, 14, 23) || !statusConsistent(24, 25, 34) || !statusConsistent(35, 36, 45) ||
        !statusConsistent(46, 47, 56)) {
        return false;
    }
    const uint32_t mach = bits(25, 34) * 4;
    if (bit(24) && mach <= kMaxMachThousandths) {
        SET_FIELD(data, MACH, static_cast<int32_t>(mach));
    }
    const uint32_t ias = bits(14, 23);
    if (bit(13) && ias >= kMinAirspeed && ias <= kMaxAirspeed) {
        SET_FIELD(data, IAS, static_cast<int32_t>(ias));
    }
    if (bit(1)) {
        SET_FIELD(data, HDG, wholeDegrees(signedBits(2, 3, 12)));
        SET_FIELD(data, HAB, 0);
    }
    data.set(ModesField::BDS60);
    return true;
}

bool CommB::identification(ModesData& data) const {
    if (bytes[0] != kIdentificationRegister) {
        return false;
    }
    if (decodeCallsignChars(bytes + 1, data.CALLSIGN)) {
        data.set(ModesField::CALLSIGN);
    }
    data.set(ModesField::BDS20);
    return true;
}
