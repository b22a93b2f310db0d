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
// records, so that their text (or a tree of them) is made after the lock is released. The
// records take a fraction of what their text does.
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
    // About the bytes writeText makes, rather more than fewer.
    std::size_t textSizeGuess() const;

  private:
    enum Kind : uint8_t {
        // Members without a value of their own.
        EMPTY,
        FALSE_BOOL,
        TRUE_BOOL,
        TRACK,  // the object's track points
        // Members whose value is the next of `values`.
        FLOAT,  // its bits
        INT,
        UINT,
        TEXT,  // its place in `chars`
        FLAG,
        SQUAWK,
        ICAO,
        // What a boolean cell is captured as: FALSE_BOOL or TRUE_BOOL.
        BOOL,
    };
    // One member in two bytes, a quarter of its text or less: its key by number and its kind.
    // The values, four bytes each, are kept apart, so members without one take nothing more.
    struct Member {
        uint8_t key;
        Kind kind;
    };
    struct Object {
        uint32_t memberBegin;
        uint32_t memberEnd;
        uint32_t valueBegin;
        uint32_t pointBegin;
        uint32_t pointEnd;
    };

    static bool hasValue(Kind kind) { return kind >= FLOAT; }
    void add(uint8_t key, Kind kind);
    void add(uint8_t key, Kind kind, uint32_t value);
    void addBool(uint8_t key, bool value);
    void addFloat(uint8_t key, float value);
    void addText(uint8_t key, Kind kind, const std::string& text);
    // Appends the text to `chars`, its size first, and returns where it starts.
    uint32_t stored(const std::string& text);
    // The text stored at `at`.
    const char* textAt(uint32_t at, uint32_t& size) const;
    void addTrack(const AircraftTrack& history, uint32_t trackSince);
    template <typename Cell>
    void tracked(uint8_t key, Cell& cell, Kind kind, uint32_t clientEpoch, uint32_t n, uint32_t now);
    void writeMember(const Member& m, uint32_t value, const Object& o,
                     boost::property_tree::ptree& out) const;
    void writeValue(const Member& m, uint32_t value, const Object& o, jsontext::TextWriter& out) const;

    std::vector<Member> members;
    std::vector<uint32_t> values;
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
