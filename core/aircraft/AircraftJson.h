#pragma once

#include <boost/property_tree/ptree_fwd.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/aircraft/AircraftTrack.h"

class Aircraft;
namespace jsontext {
class TextWriter;
}

// The aircraft objects of one reply, captured under the aircraft table's lock as plain
// records, so that their text (or a tree of them) is made after the lock is released. A record
// takes about what its text does.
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
    // Every captured aircraft's object, separated by commas: the text the JSON writer makes of
    // the elements appendTo adds.
    void writeText(jsontext::TextWriter& out) const;

  private:
    enum Kind : uint8_t { EMPTY, FLOAT, INT, UINT, BOOL, TEXT, FLAG, SQUAWK, ICAO, TRACK };
    // One member in eight bytes, less than its text: the key by its number, and the value's 32
    // bits (a float's bits, a signed or unsigned integer) or a text's place in `chars`.
    struct Member {
        uint8_t key;
        Kind kind;
        uint32_t value;
    };
    struct Object {
        uint32_t memberBegin;
        uint32_t memberEnd;
        uint32_t pointBegin;
        uint32_t pointEnd;
    };

    void add(uint8_t key, Kind kind, uint32_t value = 0);
    void addFloat(uint8_t key, float value);
    void addText(uint8_t key, Kind kind, const std::string& text);
    // Appends the text to `chars`, its size first, and returns where it starts.
    uint32_t stored(const std::string& text);
    // The text stored at `at`.
    const char* textAt(uint32_t at, uint32_t& size) const;
    void addTrack(const AircraftTrack& history, uint32_t trackSince);
    template <typename Cell>
    void tracked(uint8_t key, Cell& cell, Kind kind, uint32_t clientEpoch, uint32_t n, uint32_t now);
    void writeMember(const Member& m, const Object& o, boost::property_tree::ptree& out) const;
    void writeValue(const Member& m, const Object& o, jsontext::TextWriter& out) const;

    std::vector<Member> members;
    std::vector<Object> objects;
    std::vector<TrackPoint> points;
    std::string chars;  // the text values: each a 32-bit size, then its bytes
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
// The text the JSON writer makes of that "TRACK" member's value.
void writeTrackPoints(jsontext::TextWriter& out, const TrackPoint* begin, const TrackPoint* end);
