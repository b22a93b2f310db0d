#pragma once

#include <boost/property_tree/ptree_fwd.hpp>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/Geodesy.h"

struct ModesData;
struct TrackChart;

// A track keeps at most this many points (80 KB): hours of a manoeuvring aircraft, and a
// bound on the memory of one that circles all day.
constexpr std::size_t kMaxTrackPoints = 2000;

// Positions closer in time than this belong to one stretch of track.
constexpr uint32_t kTrackGapSeconds = 20;

// The altitude stored for a point on the ground.
constexpr float kGroundAltitude = -10000.0f;

// One stored position of an aircraft's history.
struct TrackPoint {
    bool hasSpeed = false;
    bool afterGap = false;  // first point after more than kTrackGapSeconds without a position
    uint32_t version = 0;
    uint32_t time = 0;
    float lat = 0;
    float lon = 0;
    float altitude = 0;  // feet, or kGroundAltitude
    double groundSpeed = 0;
};

// The ground samples of an aircraft's altitude chart: whether one has been written and the
// track time of the latest. Kept per aircraft and across requests, so the chart of one
// aircraft never thins out the ground samples of another.
struct GroundChartState {
    bool set = false;
    uint32_t time = 0;
};

// The position history of one aircraft and the state that decides when a point is stored:
// only when the track, altitude or speed changed enough, so a straight flight costs few points.
class AircraftTrack {
  public:
    enum Flag : uint32_t {
        PENDING = 1u << 0,
        HAS_POSITION = 1u << 1,
        HAS_ALTITUDE = 1u << 2,
        HAS_TRACK = 1u << 3,
        GROUND_KNOWN = 1u << 4,
        ORIGIN_SET = 1u << 5,
        CHECK_SET = 1u << 6,
        SPEED_SEEN = 1u << 7,
        LAST_TRACK_VALID = 1u << 8,
        LAST_ALTITUDE_VALID = 1u << 9,
        LAST_SPEED_VALID = 1u << 10,
    };

    void update(const ModesData& d, uint32_t v);

    // Discards the points and every flag and value.
    void clear() { *this = AircraftTrack(); }

    bool has(Flag flag) const { return (flags & flag) != 0; }
    bool hasTrack() const { return has(HAS_TRACK); }
    bool onGroundKnown() const { return has(GROUND_KNOWN) && onGround == 1; }

    // Stored points, oldest first.
    std::size_t pointCount() const { return points.size(); }
    const TrackPoint& point(std::size_t i) const { return points[(head + i) % points.size()]; }
    template <typename Visit>
    void forEachPoint(Visit&& visit) const {
        for (std::size_t i = 0; i < points.size(); ++i) visit(point(i));
    }
    // Adds "TRACK" to `object` with the points stored from change counter `trackSince` on
    // (0: all), when at least one qualifies.
    void toJson(boost::property_tree::ptree& object, uint32_t trackSince) const;
    // Adds "altPoints", "speedPoints" and "takeOff" of the points from `since` on (0: all).
    void chartToJson(uint32_t since, boost::property_tree::ptree& report);
    // The same chart as plain samples, for building the tree after the table's lock is released.
    void chartSamples(uint32_t since, TrackChart& chart);

    // Heap bytes held by the points.
    std::size_t pointBytes() const { return points.capacity() * sizeof(TrackPoint); }

    uint32_t flags = 0;
    float curLat = 0;
    float curLon = 0;
    uint32_t lastPositionTime = 0;
    int32_t curAltitude = 0;
    float curTrack = 0;
    float originLat = 0;
    float originLon = 0;
    LatitudeTrig originTrig;  // of originLat
    float checkLat = 0;
    float checkLon = 0;
    uint32_t checkTime = 0;
    uint8_t onGround = 0;
    uint8_t gapPending = 0;
    uint8_t groundPointStored = 0;
    uint32_t groundReports = 0;
    uint32_t resetVersion = 0;
    double groundSpeed = 0;
    float lastTrack = 0;
    float lastAltitude = 0;
    double lastGroundSpeed = 0;
    GroundChartState groundChart;

  private:
    void set(Flag flag) { flags |= flag; }
    void unset(Flag flag) { flags &= ~static_cast<uint32_t>(flag); }
    void trackChanged();
    void storePoint(const TrackPoint& p);
    void discardPoints();

    // A ring once it is full: `head` is the oldest point.
    std::vector<TrackPoint> points;
    std::size_t head = 0;
};
