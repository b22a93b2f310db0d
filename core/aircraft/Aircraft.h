#pragma once

#include <array>
#include <boost/property_tree/ptree_fwd.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/aircraft/AircraftTrack.h"
#include "core/aircraft/FieldMnemonic.h"
#include "core/aircraft/FlightRecord.h"
#include "core/aircraft/MovingAverage.h"
#include "core/aircraft/TimedValue.h"

struct AircraftContext;
class Message;
struct IcaoCountryRow;
struct ModesData;

// Lines fetched together: a prefetch of one line brings its pair along.
constexpr std::size_t kPrefetchStride = 128;

// Samples kept for the signal level shown for an aircraft.
constexpr uint32_t kSignalSamples = 10;
// A multilateration flag clears when no such result has come for longer than this.
constexpr uint32_t kMlatTimeoutSeconds = 60;

// The state of one aircraft, kept in the aircraft table by ICAO address. Every value
// carries change stamps so a reader sends only what changed since its last request.
// The table's lock guards everything here.
class Aircraft {
  public:
    Aircraft(const AircraftContext* context, uint32_t icao, uint32_t t, uint32_t version);

    // Applies one decoded message; `version` is the table's current change counter.
    void update(const Message& message, const ModesData& data, uint32_t version);

    // Starts bringing into the cache the lines that every update touches, up to the flight
    // record: every other line, the processor fetches each line's pair along with it.
    void prefetch() const {
        const char* end = reinterpret_cast<const char*>(&flight + 1);
        for (const char* at = reinterpret_cast<const char*>(this); at < end; at += kPrefetchStride)
            __builtin_prefetch(at);
    }

    // Where the detail fields are now, and their size in bytes.
    const char* fieldBytes() const { return reinterpret_cast<const char*>(fieldValues.data()); }
    uint32_t fieldByteCount() const { return static_cast<uint32_t>(fieldValues.size() * sizeof(FieldValue)); }

    // Back to a record without values after its flight was closed by expiry.
    void resetAfterExpiry();

    // Adds to `object` what a client whose epoch is `clientEpoch` has not seen yet, with the
    // table's change counter `n` and the time `now`; with `withTrack` also the track points
    // from `trackSince` on. Marks values stale: the caller holds the table's lock.
    void toJson(boost::property_tree::ptree& object, bool withTrack, uint32_t clientEpoch, uint32_t n,
                uint32_t now, uint32_t trackSince);
    // The Mode A code as four hexadecimal digits and the address as six, zero-filled.
    std::string squawkText() const;
    std::string icaoText() const;

    // The detail field of an id, or null while it was never written.
    const FieldValue* field(unsigned id) const {
        return id < kFieldCount && fieldSlot[id] != kNoSlot ? &fieldValues[fieldSlot[id]] : nullptr;
    }
    FieldValue* field(unsigned id) {
        return id < kFieldCount && fieldSlot[id] != kNoSlot ? &fieldValues[fieldSlot[id]] : nullptr;
    }
    // The detail field of an id, created unset with the table's type when absent.
    FieldValue& fieldEntry(unsigned id) {
        const uint8_t slot = fieldSlot[id];
        return slot != kNoSlot ? fieldValues[slot] : addField(id);
    }
    // Visits (id, value) for every detail field that exists, by id.
    template <typename Visit>
    void forEachField(Visit&& visit) const {
        for (unsigned id = 0; id < kFieldCount; ++id)
            if (fieldSlot[id] != kNoSlot) visit(id, fieldValues[fieldSlot[id]]);
    }

    // A database fact, or null when absent.
    const TimedString* infoField(unsigned id) const;
    // A database fact, created empty and unset when absent.
    TimedString& infoFieldEntry(unsigned id);

    // What every message confirms comes first, side by side: an update touches these first
    // lines of the record (prefetch() brings them in), and few others.
    const AircraftContext* context;
    TimedValue<uint8_t> isRemove;
    TimedValue<uint8_t> isHide;
    TimedValue<uint32_t> lastSeen;
    TimedValue<int32_t> count;
    TimedValue<int32_t> signalLevel;
    uint32_t signalCount = 0;
    uint32_t signalIndex = 0;
    uint32_t signalSum = 0;  // of the samples held
    // The signal of a message is one byte.
    std::array<uint8_t, kSignalSamples> signalSamples{};
    TimedValue<uint8_t> adsb;
    TimedValue<uint8_t> isMlat;
    uint32_t lastMlatTime = 0;
    TimedValue<float> track;
    TimedValue<float> trackAmendment;
    TimedValue<float> lat;
    TimedValue<float> lon;
    TimedString sourceLabel;
    TimedString countryFlag;
    TimedString modesCountry;
    // Database facts by info field id, sorted by id.
    std::vector<std::pair<uint8_t, TimedString>> infoFields;

  private:
    // The detail fields: a slot per id into a compact list, as most aircraft send few of them.
    std::array<uint8_t, kFieldCount> fieldSlot;
    std::vector<FieldValue> fieldValues;
    // The address block never changes for an address: looked up once, with its texts' lengths.
    const IcaoCountryRow* country;
    uint8_t countryFlagLength = 0;
    uint8_t countryNameLength = 0;
    // countryFlag and modesCountry are written by update() alone (and emptied by the expiry
    // reset): while set and current, the flag holds the block's, and modesCountry the block's
    // name when this says so, so that confirming them needs no comparison.
    bool modesCountryFromBlock = false;
    // The declination of the last position looked up, by the floats' bit patterns.
    bool declinationKnown = false;
    uint32_t declinationLatBits = 0;
    uint32_t declinationLonBits = 0;
    float declination = 0;

  public:
    AircraftTrack history;
    FlightRecord flight;

    // Values that come with some messages only.
    uint32_t firstSeen;
    uint32_t firstSeenVersion;
    uint32_t icao;
    TimedValue<int32_t> squawk;
    TimedValue<float> altitude;
    TimedValue<float> speed;
    TimedValue<float> vspeed;
    TimedValue<float> azimuth;
    TimedValue<float> distance;
    TimedValue<uint8_t> onGround;
    MovingAverageInt tasAverage{10};
    MovingAverageDouble headingAverage{10.0};
    TimedString route;
    TimedString callsign;
    int64_t flightId = 0;
    bool flightOpen = false;

  private:
    static constexpr uint8_t kNoSlot = 0xFF;

    FieldValue& addField(unsigned id);

    void updateFlightValues(const ModesData& d, uint32_t t);
    // Sets a text from the address block; holdsIt: the cell was last written with this text.
    static void confirmBlockText(TimedString& cell, const char* text, std::size_t length, bool holdsIt,
                                 uint32_t v);
    // declinationAt of the stored position, looked up again only when the position moved.
    float declinationOfPosition();
    void countForFlight(const ModesData& d);
    // Each step below runs only for a message that carries what it needs; the caller tests that.
    void updatePosition(const ModesData& d, uint32_t v, uint32_t t);
    void updateFields(const ModesData& d, uint32_t v, uint32_t t);
    void updateFieldsOfWord(const ModesData& d, unsigned word, uint32_t v, uint32_t t);
    void updateHeading(const ModesData& d, uint32_t v, uint32_t t);
    void deriveTemperature(uint32_t v, uint32_t t);
    void deriveWind(uint32_t v, uint32_t t);
    bool freshField(unsigned id, uint32_t t) const;

    // The last wind derivation: the same inputs give the same wind without the trigonometry.
    struct WindMemo {
        bool valid = false;
        bool derived = false;  // a wind within the plausible range came out
        int32_t tas = 0;
        uint32_t hdgBits = 0;  // the floats' bit patterns, so that -0 and NaN compare exactly
        uint32_t gsBits = 0;
        uint32_t trkBits = 0;
        int32_t speed = 0;
        int32_t direction = 0;
    } windMemo;
};
