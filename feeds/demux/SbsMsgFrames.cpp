// SbsMsg: the Mode-S replies and extended squitters rebuilt from one line's values.
#include <cmath>
#include <cstring>

#include "core/Logger.h"
#include "core/decode/Cpr.h"
#include "core/decode/Crc24.h"
#include "core/model/FrameBytes.h"
#include "feeds/demux/SbsMsg.h"

namespace {

// A 14-byte frame carries its 24-bit parity in bytes 11 to 13, and a 7-byte frame carries it in
// bytes 4 to 6.
constexpr std::size_t kLongParityAt = 11;
constexpr std::size_t kShortParityAt = 4;
constexpr double kPi = 3.14159265358979323846;
// Conversions below saturate here instead of overflowing; every field is far narrower.
constexpr double kConversionLimit = 1e9;

// Each first byte holds the downlink format in its top five bits and CA or CF in its low three;
// for example, 0x8D is 10001 101, which is DF17 with CA 5.
constexpr uint8_t kDf17Ca5 = 0x8D;   // airborne positions
constexpr uint8_t kDf17Ca4 = 0x8C;   // surface positions
constexpr uint8_t kDf17Ca6 = 0x8E;   // airborne velocity
// 0x92 is 10010 010, which is DF18 with CF 2.
constexpr uint8_t kDf18Cf2 = 0x92;   // every frame rebuilt from an "MLAT" line
// With a low three bits of zero, capability() can be ORed in: 0x88 is DF17 and 0x58 is DF11.
constexpr uint8_t kDf17Base = 0x88;  // identification: plus the capability
constexpr uint8_t kDf11Base = 0x58;  // all-call reply: plus the capability
constexpr uint8_t kDf4 = 0x20;
constexpr uint8_t kDf5 = 0x28;
constexpr uint8_t kDf16Airborne = 0x80;
constexpr uint8_t kDf16OnGround = 0x84;  // vertical status bit
// RI spans the low three bits of byte 1 and the top bit of byte 2, so the value 8 sets only 0x04
// in byte 1.
constexpr uint8_t kDf16ReplyInformation8 = 0x04;

// The type code goes into the top five bits of byte 4.
constexpr int kTypeCodeAirborneBaro = 11;
constexpr int kTypeCodeAirborneMlat = 18;
constexpr uint8_t kIdentificationTc4 = 0x20;  // type code 4, emitter category 0
// 0x38 is type code 7 with the low three bits clear, and encodeMovement adds the top bits of the
// movement code there.
constexpr uint8_t kSurfaceTc7 = 0x38;
// 0x99 is 10011 001, which is type code 19, subtype 1.
constexpr uint8_t kVelocityTc19Sub1 = 0x99;  // ground speed, subsonic

// Rounds halves away from zero; NaN and values past the limit give 0 rather than
// undefined conversions.
long roundAway(double value) {
    // The negated comparison also catches NaN, because every comparison with NaN is false.
    if (!(std::fabs(value) < kConversionLimit)) return 0;
    return std::lround(value);
}

long floorToLong(double value) {
    if (!(std::fabs(value) < kConversionLimit)) return 0;
    return static_cast<long>(std::floor(value));
}

// Maps to the 6-bit identification alphabet: 'A'..'Z' become 1..26, '0'..'9' become 48..57, and
// '@' becomes 0; for example, 'K' gives 11.
uint8_t identificationCode(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A' + 1);
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0' + 48);
    if (c == '@') return 0;
    return 32;  // the blank, and every character the code has no place for
}

// Surface movement code from the ground speed in knots; each band capped at its last code.
int movementCode(double v) {
    const auto band = [](long code, long last) { return static_cast<int>(code < last ? code : last); };
    // Traced: 20 knots gives 39 + floor(5) = 44, and 0.5 knots gives 3 + floor(0.375 * 6.8587) =
    // 5. A speed of zero or below gives 1.
    if (v >= 175) return 124;
    if (v > 100) return band(109 + floorToLong((v - 100) * 0.2), 123);
    if (v > 70) return band(94 + floorToLong((v - 70) * 0.5), 108);
    if (v > 15) return band(39 + floorToLong(v - 15), 93);
    if (v > 2) return band(13 + floorToLong((v - 2) * 2), 38);
    if (v > 1) return band(9 + floorToLong((v - 1) * 4), 12);
    if (v > 0.125) return band(3 + floorToLong((v - 0.125) * 6.858710562414266), 8);
    if (v > 0) return 2;
    return 1;
}

// Squawk digit bit (four octal digits ABCD in four nibbles) for each bit of the 13-bit
// identity field, from the highest down: C1 A1 C2 A2 C4 A4 X B1 D1 B2 D2 B4 D4.
constexpr uint32_t kIdentityBits[13] = {0x0010, 0x1000, 0x0020, 0x2000, 0x0040, 0x4000, 0,
                                        0x0100, 0x0001, 0x0200, 0x0002, 0x0400, 0x0004};

// Stores the 24-bit parity big-endian in three bytes.
void putParity(uint8_t* at, uint32_t parity) {
    at[0] = static_cast<uint8_t>(parity >> 16);
    at[1] = static_cast<uint8_t>(parity >> 8);
    at[2] = static_cast<uint8_t>(parity);
}

}  // namespace

// The area is zeroed because the encoders OR or add bits into bytes they assume are clear; the
// frame length defaults to long and only the short-frame cases change it.
std::size_t SbsMsg::toAvr(uint8_t* area, std::size_t& frameLength) const {
    std::memset(area, 0, kWorkAreaSize);
    frameLength = kLongFrame;
    if (mlat) return toAvrMlat(area);
    return toAvrMsg(area, frameLength);
}

// A type whose required fields are missing falls through to the DEBUG line and writes nothing.
// Types 2 and 3 write an even frame and then an odd one, 28 bytes in all.
std::size_t SbsMsg::toAvrMsg(uint8_t* area, std::size_t& frameLength) const {
    switch (type) {
        case 1:
            if (has(kCallsign)) return buildIdentificationDf17(area);
            break;
        case 2:
            if (has(kLatitude) && has(kLongitude)) {
                buildSurfacePositionDf17(area, 0);
                return kLongFrame + buildSurfacePositionDf17(area + kLongFrame, 1);
            }
            break;
        case 3:
            // Type 3 with neither latitude nor longitude always builds the altitude-only frame,
            // even with no altitude. If only one of the two is present, the line yields nothing.
            if (!has(kLatitude) && !has(kLongitude)) return buildAltitudeOnlyDf17(area);
            if (has(kLatitude) && has(kLongitude) && has(kAltitude)) {
                buildAirbornePositionDf17(area, 0);
                return kLongFrame + buildAirbornePositionDf17(area + kLongFrame, 1);
            }
            break;
        case 4:
            if (has(kGroundSpeed) && has(kTrack) && has(kVerticalRate)) return buildVelocity(area, kDf17Ca6);
            break;
        case 5:
            if (has(kAltitude)) {
                frameLength = kShortFrame;
                return buildAltitudeReplyDf4(area);
            }
            break;
        case 6:
            if (has(kSquawk)) {
                frameLength = kShortFrame;
                return buildIdentityReplyDf5(area);
            }
            break;
        case 7:
            if (has(kAltitude) && has(kOnGround)) return buildAirAirDf16(area);
            break;
        // Type 8 needs no field beyond the address.
        case 8:
            frameLength = kShortFrame;
            return buildAllCallDf11(area);
        default:
            return 0;
    }
    Logger::debugLazy([&] { return "SbsMsg::toAvr() MSG" + std::to_string(type) + " no data"; });
    return 0;
}

// Possible results: a surface pair (28 bytes), an airborne pair (28), an airborne pair plus
// velocity (42), a lone velocity (14), or nothing.
std::size_t SbsMsg::toAvrMlat(uint8_t* area) const {
    // A velocity needs a direction: without a track the frame is left out rather than
    // pointing the aircraft anywhere.
    const bool velocity = has(kGroundSpeed) && has(kVerticalRate) && has(kTrack);
    // An empty on-ground field counts as airborne.
    if (has(kOnGround) && onGround) {
        if (has(kLatitude) && has(kLongitude)) {
            buildSurfacePositionDf18(area, 0);
            return kLongFrame + buildSurfacePositionDf18(area + kLongFrame, 1);
        }
        return velocity ? buildVelocity(area, kDf18Cf2) : 0;
    }
    if (has(kLatitude) && has(kLongitude) && has(kAltitude)) {
        // The running total places the odd frame at 14 and the velocity at 28.
        std::size_t written = buildAirbornePositionDf18(area, 0);
        written += buildAirbornePositionDf18(area + written, 1);
        if (velocity) written += buildVelocity(area + written, kDf18Cf2);
        return written;
    }
    return velocity ? buildVelocity(area, kDf18Cf2) : 0;
}

// Eight characters of 6 bits each make the 48 bits of bytes 5 to 10. A shorter callsign is padded
// with blanks, and only its first eight characters are used.
std::size_t SbsMsg::buildIdentificationDf17(uint8_t* frame) const {
    frame[0] = static_cast<uint8_t>(kDf17Base | capability());
    encodeAddress(frame);
    frame[4] = kIdentificationTc4;
    uint64_t characters = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const char c = i < callsign.size() ? callsign[i] : ' ';
        characters = (characters << 6) | identificationCode(c);
    }
    for (std::size_t i = 0; i < 6; ++i) {
        // Byte i takes bits 47-8i down to 40-8i of the packed characters.
        frame[5 + i] = static_cast<uint8_t>(characters >> (40 - 8 * i));
    }
    appendParity112(frame);
    return kLongFrame;
}

std::size_t SbsMsg::buildAirbornePositionDf17(uint8_t* frame, int odd) const {
    encodeAirbornePosition(frame, kDf17Ca5, kTypeCodeAirborneBaro, odd);
    return kLongFrame;
}

std::size_t SbsMsg::buildAirbornePositionDf18(uint8_t* frame, int odd) const {
    encodeAirbornePosition(frame, kDf18Cf2, kTypeCodeAirborneMlat, odd);
    return kLongFrame;
}

std::size_t SbsMsg::buildAltitudeOnlyDf17(uint8_t* frame) const {
    frame[0] = kDf17Ca5;
    encodeAddress(frame);
    // The surveillance status sits in bits 0x06; the zero top five bits mean type code 0.
    frame[4] = static_cast<uint8_t>(surveillanceStatus() << 1);  // type code 0: no position
    // Without an altitude, bytes 5 and 6 stay zero from the memset in toAvr.
    if (has(kAltitude)) encodeAltitude12(frame);
    appendParity112(frame);
    return kLongFrame;
}

std::size_t SbsMsg::buildSurfacePositionDf17(uint8_t* frame, int odd) const {
    encodeSurfacePosition(frame, kDf17Ca4, odd);
    return kLongFrame;
}

std::size_t SbsMsg::buildSurfacePositionDf18(uint8_t* frame, int odd) const {
    encodeSurfacePosition(frame, kDf18Cf2, odd);
    return kLongFrame;
}

std::size_t SbsMsg::buildVelocity(uint8_t* frame, uint8_t firstByte) const {
    frame[0] = firstByte;
    encodeAddress(frame);
    frame[4] = kVelocityTc19Sub1;
    encodeVelocity(frame);
    appendParity112(frame);
    return kLongFrame;
}

// The flight status is added to byte 0's low three bits and the altitude code to bytes 2 and 3.
// The parity is overlaid with the address.
std::size_t SbsMsg::buildAltitudeReplyDf4(uint8_t* frame) const {
    frame[0] = kDf4;
    encodeFlightStatus(frame);
    encodeAltitudeCode(frame);
    appendParity(frame, kShortParityAt);
    return kShortFrame;
}

// squawk was read in base 16, so "7700" is 0x7700 with one octal digit per nibble. The loop then
// yields 0b0101010101010, which is 0x0AAA: byte 2 = 0x0A and byte 3 = 0xAA. The X entry is 0, so
// that bit is always clear.
std::size_t SbsMsg::buildIdentityReplyDf5(uint8_t* frame) const {
    frame[0] = kDf5;
    encodeFlightStatus(frame);
    uint32_t identity = 0;
    for (uint32_t bit : kIdentityBits) {
        identity = (identity << 1) | ((squawk & bit) != 0 ? 1u : 0u);
    }
    frame[2] = static_cast<uint8_t>(identity >> 8);
    frame[3] = static_cast<uint8_t>(identity);
    appendParity(frame, kShortParityAt);
    return kShortFrame;
}

// Bytes 4 to 10 stay zero. The parity covers bytes 0 to 10 and is overlaid with the address.
std::size_t SbsMsg::buildAirAirDf16(uint8_t* frame) const {
    frame[0] = onGround ? kDf16OnGround : kDf16Airborne;
    frame[1] = kDf16ReplyInformation8;
    encodeAltitudeCode(frame);
    appendParity(frame, kLongParityAt);
    return kLongFrame;
}

std::size_t SbsMsg::buildAllCallDf11(uint8_t* frame) const {
    frame[0] = static_cast<uint8_t>(kDf11Base | capability());
    encodeAddress(frame);
    // Interrogator code 0: the parity is the plain CRC, not overlaid with the address.
    putParity(frame + kShortParityAt, modesParity56(frame));
    return kShortFrame;
}

void SbsMsg::encodeAddress(uint8_t* frame) const {
    frame[1] = static_cast<uint8_t>(icao >> 16);
    frame[2] = static_cast<uint8_t>(icao >> 8);
    frame[3] = static_cast<uint8_t>(icao);
}

// Order matters. encodeAltitude12 assigns bytes 5 and 6 outright, and encodeCpr then ORs the CPR
// flag and the top latitude bits into byte 6. Reversing these calls would erase the CPR bits.
void SbsMsg::encodeAirbornePosition(uint8_t* frame, uint8_t firstByte, int typeCode, int odd) const {
    frame[0] = firstByte;
    encodeAddress(frame);
    frame[4] = static_cast<uint8_t>((typeCode << 3) | (surveillanceStatus() << 1));
    encodeAltitude12(frame);
    encodeCpr(frame, false, odd);
    appendParity112(frame);
}

void SbsMsg::encodeSurfacePosition(uint8_t* frame, uint8_t firstByte, int odd) const {
    frame[0] = firstByte;
    encodeAddress(frame);
    frame[4] = kSurfaceTc7;
    encodeMovement(frame);
    if (has(kTrack)) {
        // There are 128 steps per 360 degrees, and the mask folds 360 onto 0. For example, a track
        // of 90 gives 32: byte 5 gains 0x08 | 2, and the low four bits (0) go into byte 6's top
        // nibble.
        const long t = roundAway(track * 128 / 360) & 0x7F;
        frame[5] = static_cast<uint8_t>(frame[5] | 0x08 | ((t >> 4) & 0x07));  // 0x08: track valid
        frame[6] = static_cast<uint8_t>(t << 4);
    }
    encodeCpr(frame, true, odd);
    appendParity112(frame);
}

// Worked example: 35000 ft gives n = 1440 = 0x5A0. Byte 5 is 0xB4 | 1 = 0xB5, with bits 7..1 =
// n10..n4, and byte 6's top nibble holds n3..n0 = 0. Byte 6 is assigned, leaving its low nibble
// clear for encodeCpr.
void SbsMsg::encodeAltitude12(uint8_t* frame) const {
    const int n = altitudeNumber();
    frame[5] = static_cast<uint8_t>((n >> 3) | 1);  // seven high bits, then the Q bit
    frame[6] = static_cast<uint8_t>(n << 4);
}

// Computes the 17-bit CPR latitude and longitude. There are 60 latitude zones for even frames and
// 59 for odd. For example, latitude 10.0 in an even airborne frame gives dLat = 6, remainder 4,
// and yz = floor(131072 * 4 / 6 + 0.5) = 87381.
void SbsMsg::encodeCpr(uint8_t* frame, bool surface, int odd) const {
    // Surface reports count in quarter zones: two more bits of resolution, of which the
    // frame carries the low 17 like an airborne one.
    const double scale = surface ? 524288.0 : 131072.0;
    const double dLat = 360.0 / (60 - odd);
    double latRemainder = std::fmod(latitude, dLat);
    if (latRemainder < 0) latRemainder += dLat;
    const long yz = floorToLong(scale * latRemainder / dLat + 0.5);
    // The longitude zones follow the latitude that the receiver will decode, not the
    // exact one, so both ends agree next to a zone boundary.
    const double decodedLat = dLat * (static_cast<double>(yz) / scale + std::floor(latitude / dLat));
    const int zones = cprNL(decodedLat) - odd;
    // NL minus odd can reach 0 near the poles, so at least one longitude zone is used.
    const double dLon = 360.0 / (zones > 1 ? zones : 1);
    double lonRemainder = std::fmod(longitude, dLon);
    if (lonRemainder < 0) lonRemainder += dLon;
    const long xz = floorToLong(scale * lonRemainder / dLon + 0.5);

    const uint32_t lat17 = static_cast<uint32_t>(yz) & 0x1FFFF;
    const uint32_t lon17 = static_cast<uint32_t>(xz) & 0x1FFFF;
    // 0x04 is the odd-frame flag. The top two latitude bits fill byte 6's low bits, and the
    // remaining 32 bits (15 of latitude, 17 of longitude) fill bytes 7 to 10.
    frame[6] = static_cast<uint8_t>(frame[6] | (odd ? 0x04 : 0) | (lat17 >> 15));
    const uint32_t rest = ((lat17 & 0x7FFF) << 17) | lon17;
    frame[7] = static_cast<uint8_t>(rest >> 24);
    frame[8] = static_cast<uint8_t>(rest >> 16);
    frame[9] = static_cast<uint8_t>(rest >> 8);
    frame[10] = static_cast<uint8_t>(rest);
}

// The 7-bit movement code is split: its top three bits are added to byte 4's low bits and its low
// four bits fill byte 5's top nibble. The assignment to byte 5 must come before the track bits are
// ORed in. Without a ground speed, the code is 0.
void SbsMsg::encodeMovement(uint8_t* frame) const {
    const int m = has(kGroundSpeed) ? movementCode(groundSpeed) : 0;
    frame[4] = static_cast<uint8_t>(frame[4] + (m >> 4));
    frame[5] = static_cast<uint8_t>(m << 4);
}

void SbsMsg::encodeVelocity(uint8_t* frame) const {
    // The angle is measured from the east-west axis; sin gives the north-south part and cos the
    // east-west part. For example, track 45 at 100 knots gives round(70.71) + 1 = 72 for both, and
    // track 180 gives a north-south of speed + 1 with the south bit set.
    const double t = track;
    double angle;
    int southward;
    int westward;
    if (t >= 0 && t <= 90) {
        angle = 90 - t;
        southward = 0;
        westward = 0;
    } else if (t > 90 && t <= 180) {
        angle = t - 90;
        southward = 1;
        westward = 0;
    } else if (t > 180 && t <= 270) {
        angle = 270 - t;
        southward = 1;
        westward = 1;
    } else {
        angle = t - 270;
        southward = 0;
        westward = 1;
    }
    const double radians = angle * kPi / 180;
    // Each component travels as its magnitude plus one, 1 meaning 0 knots.
    const long northSouth = (roundAway(groundSpeed * std::sin(radians)) + 1) & 0x3FF;
    const long eastWest = (roundAway(groundSpeed * std::cos(radians)) + 1) & 0x3FF;
    // 0x04 is the west bit, and the low two bits take the top of the 10-bit east-west value.
    frame[5] = static_cast<uint8_t>(frame[5] | (westward << 2) | ((eastWest >> 8) & 0x03));
    frame[6] = static_cast<uint8_t>(eastWest);
    frame[7] = static_cast<uint8_t>((southward << 7) | ((northSouth >> 3) & 0x7F));
    frame[8] = static_cast<uint8_t>((northSouth & 0x07) << 5);

    // Example: -1000 ft/min gives round(15.625) + 1 = 17. Byte 8 gains 0x08, and 17 << 2 = 68 goes
    // into byte 9, whose low two bits stay clear.
    const long rate = (roundAway(std::fabs(verticalRate) / 64) + 1) & 0x1FF;
    // 0x10: barometric source; 0x08: descending.
    frame[8] = static_cast<uint8_t>(frame[8] | 0x10 | (verticalRate < 0 ? 0x08 : 0) | (rate >> 6));
    frame[9] = static_cast<uint8_t>(rate << 2);
    frame[10] = 0;  // no GNSS-barometric difference
}

// Flight status: 0 airborne, 1 on ground, 2 or 3 the same with alert, 4 SPI with alert, 5 SPI
// without. With neither SPI nor an on-ground field, the status is 0. The value is added into byte
// 0's low three bits, which kDf4 and kDf5 leave clear.
void SbsMsg::encodeFlightStatus(uint8_t* frame) const {
    const bool alerting = has(kAlert) && alert;
    int status = 0;
    if (has(kSpi) && spi) {
        status = alerting ? 4 : 5;
    } else if (has(kOnGround)) {
        if (onGround) {
            status = alerting ? 3 : 1;
        } else {
            status = alerting ? 2 : 0;
        }
    }
    frame[0] = static_cast<uint8_t>(frame[0] + status);
}

void SbsMsg::encodeAltitudeCode(uint8_t* frame) const {
    const int n = altitudeNumber();
    // The 11 bits around the M bit (0x40, left 0) and the Q bit (0x10, set).
    const int code = (n & 0x0F) + 0x10 + ((n & 0x10) * 2) + ((n & 0x7E0) * 4);
    frame[2] = static_cast<uint8_t>(frame[2] + (code >> 8));
    frame[3] = static_cast<uint8_t>(code);
}

void SbsMsg::appendParity(uint8_t* frame, std::size_t position) const {
    // XORing the CRC of the leading bytes with the address lets a receiver recover the address
    // from the parity field.
    putParity(frame + position, modesCrc(frame, static_cast<uint32_t>(position)) ^ icao);
}

void SbsMsg::appendParity112(uint8_t* frame) {
    // Unlike appendParity, the parity of bytes 0 to 10 is written with no address overlay.
    putParity(frame + kLongParityAt, modesParity112(frame));
}

// Computes n = (altitude + 1000) / 25, rounded; for example, 35000 ft gives 1440. Altitudes below
// -1000 ft give 0, and the mask keeps 11 bits.
int SbsMsg::altitudeNumber() const {
    const long n = roundAway((altitude + 1000) * 0.04);
    return n < 0 ? 0 : static_cast<int>(n & 0x7FF);
}

// Emergency outranks alert, which outranks SPI. Fields that are absent count as false.
int SbsMsg::surveillanceStatus() const {
    if (has(kEmergency) && emergency) return 1;
    if (has(kAlert) && alert) return 2;
    if (has(kSpi) && spi) return 3;
    return 0;
}

// Capability 6 when the on-ground field is empty, 4 on the ground, and 5 airborne.
uint8_t SbsMsg::capability() const {
    if (!has(kOnGround)) return 6;
    return onGround ? 4 : 5;
}
