#pragma once

#include <boost/property_tree/ptree_fwd.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/aircraft/AircraftTrack.h"

class Aircraft;

// The aircraft objects of one reply, captured under the aircraft table's lock as plain
// records, so that the tree is built, written and compressed after the lock is released.
class AircraftJsonBatch {
  public:
    // Room for about this many aircraft and track points, so that capturing them allocates
    // nothing more.
    void reserve(std::size_t aircraft, std::size_t trackPoints = 0);
    // Forgets every captured aircraft but keeps the storage for the next reply; storage beyond
    // what a few thousand aircraft need is given back.
    void clear();

    // Captures what `a` sends to a client whose epoch is `clientEpoch`, with the table's change
    // counter `n` and the time `now` (0: no freshness tests); with `withTrack` also its track
    // points from change counter `trackSince` on (0: all). Marks values stale as a side effect,
    // so the caller holds the table's lock. Returns false, keeping nothing, when `a` has
    // nothing to send.
    bool collect(Aircraft& a, bool withTrack, uint32_t clientEpoch, uint32_t n, uint32_t now,
                 uint32_t trackSince);

    std::size_t size() const { return objects.size(); }
    // The members of captured aircraft `i`, added to `out`.
    void toTree(std::size_t i, boost::property_tree::ptree& out) const;
    // Every captured aircraft as one element of the array node `array`.
    void appendTo(boost::property_tree::ptree& array) const;

  private:
    enum Kind : uint8_t { EMPTY, FLOAT, INT, BOOL, TEXT, FLAG, SQUAWK, ICAO, TRACK };
    struct Member {
        const char* key;
        Kind kind;
        float f;
        int64_t i;
        std::string text;
    };
    struct Object {
        std::size_t memberBegin;
        std::size_t memberEnd;
        std::size_t pointBegin;
        std::size_t pointEnd;
    };

    Member& add(const char* key, Kind kind);
    void addTrack(const AircraftTrack& history, uint32_t trackSince);
    template <typename Cell>
    void tracked(const char* key, Cell& cell, Kind kind, uint32_t clientEpoch, uint32_t n, uint32_t now);
    void writeMember(const Member& m, const Object& o, boost::property_tree::ptree& out) const;

    std::vector<Member> members;
    std::vector<Object> objects;
    std::vector<TrackPoint> points;
};

// The altitude and speed chart of one aircraft, sampled under the table's lock.
struct TrackChart {
    std::vector<std::pair<uint64_t, double>> altPoints;    // milliseconds, feet
    std::vector<std::pair<uint64_t, double>> speedPoints;  // milliseconds, whole knots
    bool hasTakeOff = false;
    uint64_t takeOffTime = 0;  // milliseconds
    double takeOffSpeed = 0;   // knots

    // Adds "altPoints", "speedPoints" and "takeOff", each only when it has content.
    void toTree(boost::property_tree::ptree& report) const;
};

// Adds "TRACK" to `object`: one [lat, lon, altitude(, "U")] element per point of `points`.
void putTrackPoints(boost::property_tree::ptree& object, const TrackPoint* begin, const TrackPoint* end);
