#pragma once

#include <cstdint>
#include <string>

// A value of a flight with the flag that it was received during the flight. Packed: every
// aircraft holds a score of these, and aligned each flag would cost a whole word.
template <typename T>
struct __attribute__((packed)) Recorded {
    T value{};
    bool valid = false;

    void record(T v) {
        value = v;
        valid = true;
    }
    void recordFirst(T v) {
        if (!valid) record(v);
    }
};

// Text is not packed: a string keeps its own alignment.
template <>
struct Recorded<std::string> {
    std::string value;
    bool valid = false;

    void record(const std::string& v) {
        value = v;
        valid = true;
    }
    void recordFirst(const std::string& v) {
        if (!valid) record(v);
    }
};

// The closing values of one flight; each field is named after the database column it fills.
struct FlightRecord {
    int64_t FlightID = 0;
    uint32_t NumPosMsgRec = 0;
    uint32_t NumADSBMsgRec = 0;
    uint32_t NumModeSMsgRec = 0;
    uint32_t NumIDMsgRec = 0;
    uint32_t NumSurPosMsgRec = 0;
    uint32_t NumAirPosMsgRec = 0;
    uint32_t NumAirVelMsgRec = 0;
    uint32_t NumSurAltMsgRec = 0;
    uint32_t NumSurIDMsgRec = 0;
    uint32_t NumAirToAirMsgRec = 0;
    uint32_t NumAirCallRepMsgRec = 0;
    Recorded<uint8_t> FirstIsOnGround, LastIsOnGround;
    Recorded<float> FirstLat, FirstLon, LastLat, LastLon;
    Recorded<float> FirstGroundSpeed, LastGroundSpeed;
    Recorded<int32_t> FirstAltitude, LastAltitude;
    Recorded<int32_t> FirstVerticalRate, LastVerticalRate;
    Recorded<float> FirstTrack, LastTrack;
    Recorded<int32_t> FirstSquawk, LastSquawk;
    Recorded<uint8_t> HadAlert, HadEmergency, HadSpi;
    uint32_t EndTime = 0;
    Recorded<std::string> Callsign;

    // Starts a new flight; the callsign is kept, an aircraft usually comes back under it.
    void clearKeepingCallsign() {
        Recorded<std::string> keep = std::move(Callsign);
        *this = FlightRecord();
        Callsign = std::move(keep);
    }
};
