/*
 * Moves one aircraft through simulated time and derives the air data its avionics report.
 * advanceTo stops at each decision boundary, calls move up to it and then decide, and finally
 * moves through any remainder. Manoeuvres are therefore chosen at fixed one-second times from the
 * aircraft's own random stream. decide sets turnTarget_, speedTarget_ and the climb or descent,
 * and move applies them at limited rates until each target is reached.
 */
#include "tools/simulator/SimAircraft.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180;
constexpr double kDecisionInterval = 1.0;      // seconds between manoeuvre decisions
constexpr double kStandardTurnRate = 3.0;      // degrees per second
constexpr double kTaxiTurnRate = 10.0;         // degrees per second
constexpr double kTaxiAreaKm = 2.5;            // ground traffic stays on its airfield
constexpr double kAirborneAcceleration = 1.0;  // knots per second
constexpr double kTaxiAcceleration = 2.0;      // knots per second
constexpr double kLowestFlightLevelFeet = 3000;
constexpr double kHighestFlightLevelFeet = 41000;
constexpr double kKnotsToMetresPerSecond = 0.514444;
constexpr double kGravity = 9.80665;

double knotsToKmPerSecond(double knots) {
    return knots * kKmPerNauticalMile / 3600;
}

// International standard atmosphere, troposphere and lower stratosphere.
double densityRatio(double feet) {
    constexpr double kTropopauseFeet = 36089;
    if (feet < kTropopauseFeet) {
        // Below 0 ft the troposphere formula is held at its sea-level value of 1.
        return std::pow(1 - 6.8756e-6 * std::max(feet, 0.0), 4.2559);
    }
    return 0.2971 * std::exp(-(feet - kTropopauseFeet) / 20806);
}

double speedOfSoundKnots(double feet) {
    // Temperature falls 1.98 K per 1000 ft and stops at 216.65 K, so the speed of sound stays
    // constant above roughly 36000 ft.
    const double kelvin = std::max(288.15 - 1.98 * feet / 1000, 216.65);
    return 661.47 * std::sqrt(kelvin / 288.15);
}

}  // namespace

// The first decision falls one interval after the start time. The speed target starts at the
// current ground speed, so nothing accelerates until a decision changes it.
SimAircraft::SimAircraft(AircraftIdentity identity, AircraftState start, GeoPoint home, double rangeKm,
                         std::uint64_t seed)
    : identity_(std::move(identity)),
      state_(start),
      home_(home),
      rangeKm_(rangeKm),
      random_(seed),
      nextDecision_(start.time + kDecisionInterval),
      speedTarget_(start.groundSpeedKnots) {}

void SimAircraft::advanceTo(double time) {
    // Stopping at every boundary means advanceTo(10) and ten calls one second apart draw the same
    // random numbers in the same states.
    while (nextDecision_ <= time) {
        move(nextDecision_ - state_.time);
        decide();
        nextDecision_ += kDecisionInterval;
    }
    // A time at or before the current state's time leaves the aircraft where it is.
    if (time > state_.time) {
        move(time - state_.time);
    }
}

AirData SimAircraft::airData(const Weather& weather) const {
    AirData air;
    // Wind is given as the direction it blows from, and adding 180 gives the direction it blows
    // towards. Air velocity is ground velocity minus that wind: a track of 090 at 300 kt with 20
    // kt from 270 leaves 280 kt due east.
    const double windTo = (weather.windFromDegrees + 180) * kRad;
    const double track = state_.trackDegrees * kRad;
    const double east = state_.groundSpeedKnots * std::sin(track) - weather.windKnots * std::sin(windTo);
    const double north = state_.groundSpeedKnots * std::cos(track) - weather.windKnots * std::cos(windTo);
    air.trueAirspeedKnots = identity_.onGround ? state_.groundSpeedKnots : std::hypot(east, north);
    air.headingDegrees =
        identity_.onGround ? state_.trackDegrees : normalizeDegrees(std::atan2(east, north) / kRad);
    air.indicatedAirspeedKnots = air.trueAirspeedKnots * std::sqrt(densityRatio(state_.altitudeFeet));
    air.mach = air.trueAirspeedKnots / speedOfSoundKnots(state_.altitudeFeet);
    const double turnRate = state_.turnRateDegPerSec * kRad;
    // This is the bank of a coordinated turn, tan(roll) = V times turn rate over g. At 250 kt TAS
    // (128.6 m/s) and 3 degrees per second (0.0524 rad/s) that is 0.687, or about 34.5 degrees.
    air.rollDegrees = std::atan(air.trueAirspeedKnots * kKnotsToMetresPerSecond * turnRate / kGravity) / kRad;
    return air;
}

void SimAircraft::decide() {
    if (identity_.onGround) {
        decideOnGround();
    } else {
        decideAirborne();
    }
}

void SimAircraft::decideAirborne() {
    const bool turning = turnTarget_ >= 0;
    const double fromHome = distanceKm(state_.position, home_);
    if (fromHome > rangeKm_) {
        const double homeward = bearingDegrees(state_.position, home_);
        // The aircraft turns back only when its track is more than 60 degrees off home and any
        // turn in progress would also end more than 60 degrees off, so a turn already heading
        // roughly home is left to finish.
        if (std::fabs(headingDifference(state_.trackDegrees, homeward)) > 60 &&
            (!turning || std::fabs(headingDifference(turnTarget_, homeward)) > 60)) {
            turnTarget_ = normalizeDegrees(homeward + random_.uniform(-30, 30));
            // The turn goes the shorter way round, taken from the sign of headingDifference.
            const double side = headingDifference(state_.trackDegrees, turnTarget_) < 0 ? -1 : 1;
            state_.turnRateDegPerSec = side * kStandardTurnRate;
        }
    } else if (!turning && random_.chance(0.01)) {
        const double side = random_.chance(0.5) ? -1 : 1;
        turnTarget_ = normalizeDegrees(state_.trackDegrees + side * random_.uniform(20, 120));
        state_.turnRateDegPerSec = side * random_.uniform(1.5, kStandardTurnRate);
    }

    if (state_.verticalRateFpm == 0 && random_.chance(0.004)) {
        // integer(3, 41) picks a whole thousand feet from 3000 to 41000. A level within 1000 ft of
        // the current altitude is dropped, and the aircraft stays level.
        const double level = 1000 * random_.integer(static_cast<int>(kLowestFlightLevelFeet / 1000),
                                                    static_cast<int>(kHighestFlightLevelFeet / 1000));
        if (std::fabs(level - state_.altitudeFeet) >= 1000) {
            state_.selectedAltitudeFeet = level;
            const double rate = random_.uniform(800, 2500);
            state_.verticalRateFpm = level > state_.altitudeFeet ? rate : -rate;
        }
    }

    // The chance is drawn before speedHeld_ is tested, so holding speed does not shift the later
    // draws of the random stream.
    if (random_.chance(0.01) && !speedHeld_) {
        speedTarget_ = std::clamp(speedTarget_ + random_.uniform(-20, 20), 140.0, 520.0);
    }
}

void SimAircraft::decideOnGround() {
    const bool turning = turnTarget_ >= 0;
    // A stopped aircraft only considers starting to taxi, at 5 to 25 kt, with a 2 percent chance
    // per second.
    if (speedTarget_ == 0) {
        if (random_.chance(0.02)) {
            speedTarget_ = random_.uniform(5, 25);
        }
        return;
    }
    if (random_.chance(0.02)) {
        speedTarget_ = 0;
        return;
    }
    if (turning) {
        return;
    }
    // Beyond 2.5 km from home the new target points straight back. bearingDegrees returns 0 to
    // 360, so the target is never mistaken for the negative marker that means flying straight.
    if (distanceKm(state_.position, home_) > kTaxiAreaKm) {
        turnTarget_ = bearingDegrees(state_.position, home_);
    } else if (random_.chance(0.05)) {
        turnTarget_ = normalizeDegrees(state_.trackDegrees + (random_.chance(0.5) ? 90 : -90));
    } else {
        return;
    }
    const double side = headingDifference(state_.trackDegrees, turnTarget_) < 0 ? -1 : 1;
    state_.turnRateDegPerSec = side * kTaxiTurnRate;
}

void SimAircraft::move(double seconds) {
    if (seconds <= 0) {
        return;
    }
    double turned = state_.turnRateDegPerSec * seconds;
    if (turnTarget_ >= 0) {
        const double remaining = headingDifference(state_.trackDegrees, turnTarget_);
        // When the rest of the turn fits in this step, the track lands exactly on the target and
        // the turn ends: at 3 degrees per second for 1 s with 2 degrees left, it turns just 2.
        if (std::fabs(remaining) <= std::fabs(turned)) {
            turned = remaining;
            turnTarget_ = -1;
            state_.turnRateDegPerSec = 0;
        }
    }
    const double km = knotsToKmPerSecond(state_.groundSpeedKnots) * seconds;
    if (km > 0) {
        // Moving along the mean of the old and new track approximates the arc flown during the
        // turn.
        state_.position = destination(state_.position, state_.trackDegrees + turned / 2, km);
    }
    state_.trackDegrees = normalizeDegrees(state_.trackDegrees + turned);

    if (state_.verticalRateFpm != 0) {
        const double next = state_.altitudeFeet + state_.verticalRateFpm * seconds / 60;
        // A climb or descent stops exactly at the selected altitude instead of overshooting it.
        const bool reached = state_.verticalRateFpm > 0 ? next >= state_.selectedAltitudeFeet
                                                        : next <= state_.selectedAltitudeFeet;
        state_.altitudeFeet = reached ? state_.selectedAltitudeFeet : next;
        if (reached) {
            state_.verticalRateFpm = 0;
        }
    }

    const double accel = (identity_.onGround ? kTaxiAcceleration : kAirborneAcceleration) * seconds;
    const double gap = speedTarget_ - state_.groundSpeedKnots;
    // Speed moves toward its target by at most acceleration times the step, so an airborne change
    // of 20 kt at 1 kt/s takes 20 seconds.
    state_.groundSpeedKnots += std::clamp(gap, -accel, accel);
    state_.time += seconds;
}

}  // namespace sim
