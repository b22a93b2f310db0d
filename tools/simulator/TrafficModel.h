#pragma once

#include <cstdint>
#include <queue>
#include <unordered_set>
#include <vector>

#include "tools/simulator/ModeSEncoding.h"
#include "tools/simulator/SimAircraft.h"
#include "tools/simulator/SimRandom.h"

namespace sim {

struct TrafficSettings {
    std::uint64_t seed = 1;
    int aircraft = 40;
    int onGround = -1;  // aircraft on the surface; negative: about one in ten
    GeoPoint receiver{52.0, 4.5};
    double radiusKm = 250;          // airborne traffic stays within about this range of the receiver
    double framesPerSecond = 200;   // of simulated time
    double speedKnots = 0;          // above 0: every airborne aircraft flies at this ground speed, unchanging
    double positionInterval = 0.5;  // nominal seconds between an airborne aircraft's position reports
};

enum class FrameKind {
    Identification,
    AirbornePosition,
    SurfacePosition,
    AirborneVelocity,
    AllCall,
    AltitudeReply,
    IdentityReply,
    CommBAltitude,
    CommBIdentity,
};

// One frame of the stream with what it was made from.
struct EmittedFrame {
    std::uint64_t index = 0;
    double time = 0;  // seconds of simulated time since the start
    std::size_t aircraft = 0;
    FrameKind kind = FrameKind::AllCall;
    ModeSFrame frame;
    AircraftState state;  // the aircraft as the frame describes it
    bool oddCpr = false;
    std::uint8_t signal = 0;
};

// Builds the aircraft from the seed and hands out frames one at a time, in time order. Every
// aircraft sends each kind of frame at a nominal interval; the stream shares its frames among
// them in those proportions, so frame i is sent at i / framesPerSecond whatever the number of
// aircraft.
class TrafficModel {
  public:
    explicit TrafficModel(const TrafficSettings& settings);

    EmittedFrame next();

    const std::vector<SimAircraft>& aircraft() const { return aircraft_; }
    const Weather& weather() const { return weather_; }
    const TrafficSettings& settings() const { return settings_; }

  private:
    struct Slot {
        double due;  // in units of nominal seconds, only used for ordering
        std::uint64_t order;
        std::size_t aircraft;
        FrameKind kind;
        double interval;
        bool operator>(const Slot& other) const {
            return due != other.due ? due > other.due : order > other.order;
        }
    };

    void createAircraft();
    AircraftIdentity makeIdentity(bool onGround, std::unordered_set<std::uint32_t>& used);
    AircraftState makeStart(bool onGround);
    // A free address of the block, or 0 when the block has none left.
    std::uint32_t pickAddress(std::uint32_t low, std::uint32_t high, std::unordered_set<std::uint32_t>& used);
    void addSlot(std::size_t aircraft, FrameKind kind, double interval);
    ModeSFrame encode(const Slot& slot, SimAircraft& aircraft, EmittedFrame& out);
    std::uint8_t signalFor(const AircraftState& state);

    TrafficSettings settings_;
    SimRandom random_;
    Weather weather_;
    double fieldElevationFeet_ = 0;
    std::vector<SimAircraft> aircraft_;
    std::vector<std::uint32_t> positionCount_;  // per aircraft: even and odd reports alternate
    std::vector<std::uint32_t> commBCount_;     // per aircraft: registers take turns
    std::priority_queue<Slot, std::vector<Slot>, std::greater<Slot>> slots_;
    std::uint64_t slotOrder_ = 0;
    std::uint64_t emitted_ = 0;
};

}  // namespace sim
