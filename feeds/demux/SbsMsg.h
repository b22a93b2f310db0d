#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// One parsed SBS text line ("MSG" or "MLAT") and the Mode-S frames that would have carried
// its values: SBS text feeds carry decoded values, and rebuilding the frames lets such a
// feed reach every output format and the decoder like any other input.
class SbsMsg {
  public:
    // Fields of an "MSG" line; an "MLAT" line is read up to the same field.
    static constexpr std::size_t kFieldCount = 22;
    // Up to three frames of 14 bytes are built one after another.
    static constexpr std::size_t kWorkAreaSize = 42;

    // Presence bits of flags.
    static constexpr uint64_t kCallsign = 0x1;
    static constexpr uint64_t kAltitude = 0x2;
    static constexpr uint64_t kGroundSpeed = 0x4;
    static constexpr uint64_t kTrack = 0x8;
    static constexpr uint64_t kLatitude = 0x10;
    static constexpr uint64_t kLongitude = 0x20;
    static constexpr uint64_t kVerticalRate = 0x40;
    static constexpr uint64_t kSquawk = 0x80;
    static constexpr uint64_t kAlert = 0x100;
    static constexpr uint64_t kEmergency = 0x200;
    static constexpr uint64_t kSpi = 0x400;
    static constexpr uint64_t kOnGround = 0x800;

    enum class ParseResult {
        NotSbs,    // the first field is neither "MSG" nor "MLAT"
        Rejected,  // an SBS line that is not handed on at all
        Accepted,
    };

    // Reads one line's text (the line up to its first ';'). Every rejection is logged at DEBUG.
    ParseResult parse(std::string_view text);

    // Whether every number present is finite and within what a frame can carry; a line
    // that fails still travels on as text but yields no frames. Logs the first offender.
    bool valuesInRange() const;

    // Builds the frames of this line into area (kWorkAreaSize bytes, zeroed here) and
    // returns the number of bytes written: 0, 7, 14, 28 or 42. frameLength is 7 when the
    // total is 7, else 14.
    std::size_t toAvr(uint8_t* area, std::size_t& frameLength) const;

    bool has(uint64_t bit) const { return (flags & bit) != 0; }

    uint64_t flags = 0;
    int type = 0;
    uint32_t icao = 0;
    std::string callsign;
    double altitude = 0;
    double groundSpeed = 0;
    double track = 0;
    double latitude = 0;
    double longitude = 0;
    double verticalRate = 0;
    uint32_t squawk = 0;
    bool alert = false;
    bool emergency = false;
    bool spi = false;
    bool onGround = false;
    bool mlat = false;

  private:
    std::size_t toAvrMsg(uint8_t* area, std::size_t& frameLength) const;
    std::size_t toAvrMlat(uint8_t* area) const;

    // Each builder writes one frame at the given start and returns its length.
    std::size_t buildIdentificationDf17(uint8_t* frame) const;
    std::size_t buildAirbornePositionDf17(uint8_t* frame, int odd) const;
    std::size_t buildAltitudeOnlyDf17(uint8_t* frame) const;
    std::size_t buildSurfacePositionDf17(uint8_t* frame, int odd) const;
    std::size_t buildAirbornePositionDf18(uint8_t* frame, int odd) const;
    std::size_t buildSurfacePositionDf18(uint8_t* frame, int odd) const;
    std::size_t buildVelocity(uint8_t* frame, uint8_t firstByte) const;
    std::size_t buildAltitudeReplyDf4(uint8_t* frame) const;
    std::size_t buildIdentityReplyDf5(uint8_t* frame) const;
    std::size_t buildAirAirDf16(uint8_t* frame) const;
    std::size_t buildAllCallDf11(uint8_t* frame) const;

    void encodeAddress(uint8_t* frame) const;
    void encodeAirbornePosition(uint8_t* frame, uint8_t firstByte, int typeCode, int odd) const;
    void encodeSurfacePosition(uint8_t* frame, uint8_t firstByte, int odd) const;
    void encodeAltitude12(uint8_t* frame) const;
    void encodeCpr(uint8_t* frame, bool surface, int odd) const;
    void encodeMovement(uint8_t* frame) const;
    void encodeVelocity(uint8_t* frame) const;
    void encodeFlightStatus(uint8_t* frame) const;
    void encodeAltitudeCode(uint8_t* frame) const;
    void appendParity(uint8_t* frame, std::size_t position) const;
    static void appendParity112(uint8_t* frame);

    int altitudeNumber() const;
    int surveillanceStatus() const;
    uint8_t capability() const;
};
