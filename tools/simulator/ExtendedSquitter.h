#pragma once

#include <cstdint>
#include <string>

#include "tools/simulator/ModeSEncoding.h"

// DF 17 extended squitters: identification, airborne and surface position, airborne velocity.
namespace sim {

constexpr int kCapabilityOnGround = 4;
constexpr int kCapabilityAirborne = 5;

struct SquitterHeader {
    std::uint32_t icao = 0;
    int capability = kCapabilityAirborne;
};

struct AirbornePosition {
    int typeCode = 11;  // 9 to 18: barometric altitude, type code by position accuracy
    int surveillanceStatus = 0;
    int altitudeFeet = 0;
    double lat = 0;
    double lon = 0;
    bool odd = false;
    bool utcSynchronised = false;
};

struct SurfacePosition {
    int typeCode = 6;  // 5 to 8
    double groundSpeedKnots = 0;
    bool trackValid = false;
    double trackDegrees = 0;
    double lat = 0;
    double lon = 0;
    bool odd = false;
};

// Vertical part shared by both velocity subtypes.
struct VerticalRate {
    int feetPerMinute = 0;  // negative when descending
    bool fromBarometer = true;
    bool gnssDifferenceKnown = false;
    int gnssAboveBaroFeet = 0;
};

// Subtype 1: ground speed as east and north components in whole knots.
struct GroundVelocity {
    int eastKnots = 0;   // negative: westbound
    int northKnots = 0;  // negative: southbound
    bool intentChange = false;
    bool ifrCapable = false;
    int uncertainty = 0;
    VerticalRate vertical;
};

// Subtype 3: heading and airspeed.
struct AirspeedVelocity {
    bool headingValid = true;
    double headingDegrees = 0;
    bool trueAirspeed = true;
    int airspeedKnots = 0;
    bool intentChange = false;
    bool ifrCapable = false;
    int uncertainty = 0;
    VerticalRate vertical;
};

ModeSFrame encodeIdentification(const SquitterHeader& header, int typeCode, int category,
                                const std::string& callsign);
ModeSFrame encodeAirbornePosition(const SquitterHeader& header, const AirbornePosition& position);
ModeSFrame encodeSurfacePosition(const SquitterHeader& header, const SurfacePosition& position);
ModeSFrame encodeGroundVelocity(const SquitterHeader& header, const GroundVelocity& velocity);
ModeSFrame encodeAirspeedVelocity(const SquitterHeader& header, const AirspeedVelocity& velocity);

// Surface movement code for a ground speed in knots (1 = stopped, 124 = 175 kt or more).
std::uint32_t surfaceMovementCode(double knots);

}  // namespace sim
