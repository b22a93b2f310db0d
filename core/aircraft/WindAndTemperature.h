#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "core/model/ModesData.h"

// The static air temperature and the wind that neither the aircraft nor the Vadez-E table
// receive but work out from the speeds, Mach number and angles they keep. Both run for most
// decoded messages: defined here, so that each table's update inlines them.

// Plausible static air temperatures in degrees Celsius; others come from bad samples.
constexpr double kMinAirTemperature = -80.0;
constexpr double kMaxAirTemperature = -10.0;
// Derived winds at or above this many knots come from bad samples.
constexpr double kMaxWindKnots = 180.0;

// A message with no temperature of its own may change the derived one when it brings an
// airspeed or a Mach number.
inline bool mayDeriveTemperature(const ModesData& d) {
    return !d.has(ModesField::TEMP) && (d.has(ModesField::TAS) || d.has(ModesField::MACH));
}

// A message with no wind of its own may change the derived one when it brings one of the
// four vectors' values.
inline bool mayDeriveWind(const ModesData& d) {
    return !d.has(ModesField::WDIR) && !d.has(ModesField::WSPD) &&
           (d.has(ModesField::TT) || d.has(ModesField::TAS) || d.has(ModesField::GS) ||
            d.has(ModesField::HDG));
}

// Degrees Celsius from the true airspeed in knots and the Mach number in thousandths; none for
// Mach 0 or a temperature outside the plausible range.
inline std::optional<double> staticAirTemperature(int32_t tasKnots, int32_t machThousandths) {
    // Speed of sound in knots is 38.975 times the square root of the temperature in kelvin.
    constexpr double kSoundSpeedFactor = 38.975;
    constexpr double kKelvinOffset = 273.15;
    if (machThousandths == 0) return std::nullopt;
    const double ratio = tasKnots * 1000.0 / (machThousandths * kSoundSpeedFactor);
    const double celsius = ratio * ratio - kKelvinOffset;
    if (!(celsius > kMinAirTemperature && celsius < kMaxAirTemperature)) return std::nullopt;
    return celsius;
}

// The air vector (true heading, true airspeed) and the ground vector (track, ground speed):
// the wind is what turns the one into the other. Degrees and knots.
struct WindVectors {
    double tas;
    double gs;
    double track;
    double heading;
};

// Each table has always rounded its wind its own way, and keeps it so that what it shows does
// not change: the aircraft table takes the difference of the speeds in single precision and
// turns radians into degrees by dividing by one degree; the Vadez-E table keeps the difference
// in double precision and multiplies by 180 / pi. The two differ by one near whole degrees.
struct WindRounding {
    bool singlePrecisionSpeedDifference;
    bool divideByDegree;
};
constexpr WindRounding kAircraftWindRounding{true, true};
constexpr WindRounding kGlobeWindRounding{false, false};

constexpr double kWindPi = 3.14159265358979323846;
constexpr double kWindDegree = kWindPi / 180;  // in radians

// Heading minus track, in radians: the angle between the air and the ground vector.
inline double windDrift(const WindVectors& v) {
    return v.heading * kWindDegree - v.track * kWindDegree;
}

// The wind speed in knots, when one within the plausible range comes out.
inline std::optional<double> windSpeed(const WindVectors& v, WindRounding rounding) {
    double along = v.tas - v.gs;
    if (rounding.singlePrecisionSpeedDifference) along = static_cast<float>(v.tas) - static_cast<float>(v.gs);
    const double half = std::sin(windDrift(v) / 2);
    const double squared = along * along + half * half * 4 * v.tas * v.gs;
    if (!(squared >= 0)) return std::nullopt;
    const double speed = std::sqrt(squared);
    if (!(speed > 0 && speed < kMaxWindKnots)) return std::nullopt;
    return speed;
}

// The direction the wind blows from, whole degrees (truncated) from 0 to 360.
inline int32_t windDirection(const WindVectors& v, WindRounding rounding) {
    const double d = windDrift(v);
    double a = std::atan2(v.tas * std::sin(d), v.tas * std::cos(d) - v.gs) + v.track * kWindDegree;
    if (a < 0) a += 2 * kWindPi;
    if (a > 2 * kWindPi) a -= 2 * kWindPi;
    return static_cast<int32_t>(rounding.divideByDegree ? a / kWindDegree : a * 180 / kWindPi);
}
