/*
 * Encodes DF 17 extended squitters as long frames. startSquitter writes downlink format,
 * capability and ICAO address into frame bits 1 to 32; each encoder then fills the ME field
 * through meBit, which turns ME bit numbers into frame bit numbers, and calls appendParity only
 * after every other bit is written. Position squitters take their CPR fields from the CPR encoder,
 * and both velocity subtypes share putVerticalRate.
 */
#include "tools/simulator/ExtendedSquitter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tools/simulator/CprEncoding.h"

namespace sim {

namespace {

constexpr int kDownlinkSquitter = 17;
constexpr int kVelocityTypeCode = 19;
constexpr int kGroundSpeedSubtype = 1;
constexpr int kAirspeedSubtype = 3;
constexpr std::uint32_t kMaxSpeedField = 1023;    // 10 bits: the field holds speed + 1
constexpr std::uint32_t kMaxVerticalField = 511;  // 9 bits: the field holds rate / 64 + 1
constexpr std::uint32_t kMaxGnssField = 127;      // 7 bits: the field holds difference / 25 + 1
constexpr int kMe = kFirstMessageBit;             // ME bit n is frame bit kMe + n - 1

int meBit(int n) {
    return kMe + n - 1;
}

ModeSFrame startSquitter(const SquitterHeader& header) {
    ModeSFrame frame;
    frame.length = kLongFrameBytes;
    putBits(frame.bytes.data(), 1, 5, kDownlinkSquitter);
    putBits(frame.bytes.data(), 6, 3, static_cast<std::uint32_t>(header.capability));
    putBits(frame.bytes.data(), 9, 24, header.icao);
    return frame;
}

// The sign goes in its own bit, so the magnitude plus one is stored: -250 kt gives 251, and 1022
// kt or more gives 1023.
std::uint32_t speedField(int knots) {
    return std::min<std::uint32_t>(static_cast<std::uint32_t>(std::abs(knots)) + 1, kMaxSpeedField);
}

void putVerticalRate(std::uint8_t* f, const VerticalRate& v) {
    putBits(f, meBit(36), 1, v.fromBarometer ? 1 : 0);
    putBits(f, meBit(37), 1, v.feetPerMinute < 0 ? 1 : 0);
    // Rate is stored in 64 fpm steps plus one: -1500 fpm sets the sign bit and stores lround(23.4)
    // + 1 = 24; large rates clamp to 511.
    const auto rate = static_cast<std::uint32_t>(std::lround(std::abs(v.feetPerMinute) / 64.0)) + 1;
    putBits(f, meBit(38), 9, std::min(rate, kMaxVerticalField));
    // Without a known difference the GNSS sign and value bits stay zero.
    if (v.gnssDifferenceKnown) {
        putBits(f, meBit(49), 1, v.gnssAboveBaroFeet < 0 ? 1 : 0);
        // A difference of -100 ft sets the sign bit and stores 100 / 25 + 1 = 5.
        const auto diff = static_cast<std::uint32_t>(std::lround(std::abs(v.gnssAboveBaroFeet) / 25.0)) + 1;
        putBits(f, meBit(50), 7, std::min(diff, kMaxGnssField));
    }
}

// Callers pass the odd flag that produced cpr, so the flag bit matches the encoded fields.
void putCpr(std::uint8_t* f, const CprFields& cpr, bool odd) {
    putBits(f, meBit(22), 1, odd ? 1 : 0);
    putBits(f, meBit(23), 17, cpr.lat);
    putBits(f, meBit(40), 17, cpr.lon);
}

}  // namespace

ModeSFrame encodeIdentification(const SquitterHeader& header, int typeCode, int category,
                                const std::string& callsign) {
    ModeSFrame frame = startSquitter(header);
    std::uint8_t* f = frame.bytes.data();
    putBits(f, meBit(1), 5, static_cast<std::uint32_t>(typeCode));
    putBits(f, meBit(6), 3, static_cast<std::uint32_t>(category));
    putCallsign(f, meBit(9), callsign);
    appendParity(frame);
    return frame;
}

ModeSFrame encodeAirbornePosition(const SquitterHeader& header, const AirbornePosition& p) {
    ModeSFrame frame = startSquitter(header);
    std::uint8_t* f = frame.bytes.data();
    putBits(f, meBit(1), 5, static_cast<std::uint32_t>(p.typeCode));
    putBits(f, meBit(6), 2, static_cast<std::uint32_t>(p.surveillanceStatus));
    putBits(f, meBit(9), 12, altitudeCode12(p.altitudeFeet));
    putBits(f, meBit(21), 1, p.utcSynchronised ? 1 : 0);
    putCpr(f, encodeAirborneCpr(p.lat, p.lon, p.odd), p.odd);
    appendParity(frame);
    return frame;
}

ModeSFrame encodeSurfacePosition(const SquitterHeader& header, const SurfacePosition& p) {
    ModeSFrame frame = startSquitter(header);
    std::uint8_t* f = frame.bytes.data();
    putBits(f, meBit(1), 5, static_cast<std::uint32_t>(p.typeCode));
    putBits(f, meBit(6), 7, surfaceMovementCode(p.groundSpeedKnots));
    // Without a valid track its status and value bits stay zero.
    if (p.trackValid) {
        // Track is first brought into [0, 360): -90 becomes 270, stored as 96 of 128 steps; 359
        // rounds to 128, which the mask wraps to 0.
        const double track = p.trackDegrees - 360 * std::floor(p.trackDegrees / 360);
        putBits(f, meBit(13), 1, 1);
        putBits(f, meBit(14), 7, static_cast<std::uint32_t>(std::lround(track * 128 / 360)) & 0x7F);
    }
    putCpr(f, encodeSurfaceCpr(p.lat, p.lon, p.odd), p.odd);
    appendParity(frame);
    return frame;
}

ModeSFrame encodeGroundVelocity(const SquitterHeader& header, const GroundVelocity& v) {
    ModeSFrame frame = startSquitter(header);
    std::uint8_t* f = frame.bytes.data();
    putBits(f, meBit(1), 5, kVelocityTypeCode);
    putBits(f, meBit(6), 3, kGroundSpeedSubtype);
    putBits(f, meBit(9), 1, v.intentChange ? 1 : 0);
    putBits(f, meBit(10), 1, v.ifrCapable ? 1 : 0);
    putBits(f, meBit(11), 3, static_cast<std::uint32_t>(v.uncertainty));
    putBits(f, meBit(14), 1, v.eastKnots < 0 ? 1 : 0);
    putBits(f, meBit(15), 10, speedField(v.eastKnots));
    putBits(f, meBit(25), 1, v.northKnots < 0 ? 1 : 0);
    putBits(f, meBit(26), 10, speedField(v.northKnots));
    putVerticalRate(f, v.vertical);
    appendParity(frame);
    return frame;
}

ModeSFrame encodeAirspeedVelocity(const SquitterHeader& header, const AirspeedVelocity& v) {
    ModeSFrame frame = startSquitter(header);
    std::uint8_t* f = frame.bytes.data();
    putBits(f, meBit(1), 5, kVelocityTypeCode);
    putBits(f, meBit(6), 3, kAirspeedSubtype);
    putBits(f, meBit(9), 1, v.intentChange ? 1 : 0);
    putBits(f, meBit(10), 1, v.ifrCapable ? 1 : 0);
    putBits(f, meBit(11), 3, static_cast<std::uint32_t>(v.uncertainty));
    if (v.headingValid) {
        const double heading = v.headingDegrees - 360 * std::floor(v.headingDegrees / 360);
        putBits(f, meBit(14), 1, 1);
        // 1024 steps per turn: 90 degrees gives 256, and a heading that rounds to 1024 wraps to 0.
        putBits(f, meBit(15), 10, static_cast<std::uint32_t>(std::lround(heading * 1024 / 360)) & 0x3FF);
    }
    putBits(f, meBit(25), 1, v.trueAirspeed ? 1 : 0);
    putBits(f, meBit(26), 10, speedField(v.airspeedKnots));
    putVerticalRate(f, v.vertical);
    appendParity(frame);
    return frame;
}

std::uint32_t surfaceMovementCode(double v) {
    struct Band {
        double from;  // lowest speed of the band, knots
        double step;  // knots per code
        std::uint32_t first;
        std::uint32_t last;
    };
    static const Band bands[] = {
        {0.125, 0.1458, 2, 8}, {1, 0.25, 9, 12}, {2, 0.5, 13, 38},
        {15, 1, 39, 93},       {70, 2, 94, 108}, {100, 5, 109, 123},
    };
    // Negative speeds also land here.
    if (v < 0.125) {
        return 1;
    }
    if (v >= 175) {
        return 124;
    }
    std::uint32_t code = 1;
    // Bands rise in from, and each band the speed reaches overwrites code, so the last one wins:
    // 10 kt reaches the 0.125, 1 and 2 kt bands, and the 2 kt band gives 13 + floor(8 / 0.5) = 29.
    for (const Band& band : bands) {
        if (v >= band.from) {
            const auto offset = static_cast<std::uint32_t>(std::floor((v - band.from) / band.step));
            // Clamping to last keeps a speed just below the next band inside its own band's codes.
            code = std::min(band.first + offset, band.last);
        }
    }
    return code;
}

}  // namespace sim
