#pragma once

#include <cstdint>
#include <string>

#include "tools/simulator/Geodesy.h"
#include "tools/simulator/SimRandom.h"

namespace sim {

// What an aircraft says about itself; fixed for the whole run.
struct AircraftIdentity {
    std::uint32_t icao = 0;
    std::string callsign;
    std::uint16_t squawk = 0;  // four octal digits, 7700 is 07700
    bool onGround = false;
    int category = 3;              // emitter category of set A (1 light .. 5 heavy)
    int airborneTypeCode = 11;     // 9 to 18, by position accuracy
    int surfaceTypeCode = 6;       // 5 to 8
    bool reportsAirspeed = false;  // velocity squitters carry heading and airspeed
};

// Where the aircraft is and how it moves at `time` (seconds of simulated time).
struct AircraftState {
    double time = 0;
    GeoPoint position;
    double altitudeFeet = 0;
    double groundSpeedKnots = 0;
    double trackDegrees = 0;
    double verticalRateFpm = 0;
    double turnRateDegPerSec = 0;
    double selectedAltitudeFeet = 0;
    double cruiseAltitudeFeet = 0;
};

// The air around the traffic: one steady wind and one sea-level pressure for everyone.
struct Weather {
    double windFromDegrees = 270;
    double windKnots = 20;
    double qnhMillibar = 1013.2;
};

// Values an aircraft's avionics derive from its motion, as Comm-B registers and airspeed
// squitters report them.
struct AirData {
    double headingDegrees = 0;
    double trueAirspeedKnots = 0;
    double indicatedAirspeedKnots = 0;
    double mach = 0;
    double rollDegrees = 0;
};

// One simulated aircraft: it manoeuvres once per simulated second from its own random
// stream, so its path depends only on the seed, not on how often it is looked at.
class SimAircraft {
  public:
    SimAircraft(AircraftIdentity identity, AircraftState start, GeoPoint home, double rangeKm,
                std::uint64_t seed);

    void advanceTo(double time);
    // From now on the ground speed stays as it is.
    void holdSpeed() { speedHeld_ = true; }

    const AircraftIdentity& identity() const { return identity_; }
    const AircraftState& state() const { return state_; }
    AirData airData(const Weather& weather) const;

  private:
    void decide();
    void decideAirborne();
    void decideOnGround();
    void move(double seconds);

    AircraftIdentity identity_;
    AircraftState state_;
    GeoPoint home_;
    double rangeKm_;
    SimRandom random_;
    double nextDecision_;
    double turnTarget_ = -1;  // track the current turn ends on; negative when flying straight
    double speedTarget_ = 0;
    bool speedHeld_ = false;
};

}  // namespace sim
