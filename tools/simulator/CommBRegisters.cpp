/*
 * Builds the 56-bit MB field of four Comm-B registers. Each encoder fills a fresh MbWriter, which
 * writes into a zeroed long frame at MB bit positions and then copies out the bytes holding the MB
 * field, so any bit an encoder skips stays zero. Numeric values pass through putUnsigned or
 * putSigned, which set a status bit, divide by the field's resolution, round and clamp to the
 * field width.
 */
#include "tools/simulator/CommBRegisters.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr std::uint32_t kIdentificationRegister = 0x20;
constexpr double kBaroSettingOffset = 800;  // millibar at field value 0

// The MB field is written through a 14-byte frame so bit numbers match the register tables.
class MbWriter {
  public:
    void put(int mbBit, int width, std::uint32_t value) {
        putBits(frame_.data(), kFirstMessageBit + mbBit - 1, width, value);
    }

    void putCallsign(int mbBit, const std::string& callsign) {
        sim::putCallsign(frame_.data(), kFirstMessageBit + mbBit - 1, callsign);
    }

    // A status bit followed by an unsigned value, clamped to the field.
    void putUnsigned(int statusBit, int width, double value, double lsb) {
        // lround rounds halves away from zero: 35000 ft at 16 ft per unit is 2187.5, stored as
        // 2188; negative results clamp to 0.
        const long raw = std::lround(value / lsb);
        const long max = (1L << width) - 1;
        put(statusBit, 1, 1);
        put(statusBit + 1, width, static_cast<std::uint32_t>(std::clamp(raw, 0L, max)));
    }

    // A status bit followed by a sign bit and magnitude in two's complement.
    void putSigned(int statusBit, int width, double value, double lsb) {
        const long raw = std::lround(value / lsb);
        // width counts the sign bit: at 10 bits the range is -512 to 511, and the mask turns -57
        // (about -10 degrees of roll at 45/256) into 967.
        const long limit = 1L << (width - 1);
        const long clamped = std::clamp(raw, -limit, limit - 1);
        put(statusBit, 1, 1);
        put(statusBit + 1, width, static_cast<std::uint32_t>(clamped) & ((1u << width) - 1));
    }

    CommBField field() const {
        CommBField mb{};
        // Bytes 4 to 10 of the frame, seven bytes, are the MB field.
        std::copy(frame_.begin() + 4, frame_.begin() + 11, mb.begin());
        return mb;
    }

  private:
    std::array<std::uint8_t, kLongFrameBytes> frame_{};
};

// Angles travel as signed values in [-180, 180).
double signedAngle(double degrees) {
    // Maps 270 to -90 and -190 to 170.
    const double a = degrees - 360 * std::floor(degrees / 360);
    return a >= 180 ? a - 360 : a;
}

}  // namespace

CommBField encodeIdentificationRegister(const std::string& callsign) {
    MbWriter w;
    w.put(1, 8, kIdentificationRegister);
    w.putCallsign(9, callsign);
    return w.field();
}

CommBField encodeSelectedIntention(const SelectedIntention& v) {
    MbWriter w;
    w.putUnsigned(1, 12, v.mcpAltitudeFeet, 16);
    w.putUnsigned(14, 12, v.fmsAltitudeFeet, 16);
    // Stored as tenths of a millibar above 800: 1013.2 becomes 2132.
    w.putUnsigned(27, 12, v.baroSettingMillibar - kBaroSettingOffset, 0.1);
    // With modesValid false the status bit and the three mode bits stay zero.
    if (v.modesValid) {
        w.put(48, 1, 1);
        w.put(49, 1, v.vnav ? 1 : 0);
        w.put(50, 1, v.altitudeHold ? 1 : 0);
        w.put(51, 1, v.approach ? 1 : 0);
    }
    if (v.targetSourceValid) {
        w.put(54, 1, 1);
        w.put(55, 2, static_cast<std::uint32_t>(v.targetAltitudeSource));
    }
    return w.field();
}

CommBField encodeTrackAndTurn(const TrackAndTurn& v) {
    MbWriter w;
    w.putSigned(1, 10, v.rollDegrees, 45.0 / 256);
    w.putSigned(12, 11, signedAngle(v.trueTrackDegrees), 90.0 / 512);
    w.putUnsigned(24, 10, v.groundSpeedKnots, 2);
    w.putSigned(35, 10, v.trackRateDegreesPerSecond, 8.0 / 256);
    w.putUnsigned(46, 10, v.trueAirspeedKnots, 2);
    return w.field();
}

CommBField encodeHeadingAndSpeed(const HeadingAndSpeed& v) {
    MbWriter w;
    w.putSigned(1, 11, signedAngle(v.magneticHeadingDegrees), 90.0 / 512);
    w.putUnsigned(13, 10, v.indicatedAirspeedKnots, 1);
    w.putUnsigned(24, 10, v.mach, 2.048 / 512);
    w.putSigned(35, 10, v.baroRateFeetPerMinute, 32);
    w.putSigned(46, 10, v.inertialRateFeetPerMinute, 32);
    return w.field();
}

}  // namespace sim
