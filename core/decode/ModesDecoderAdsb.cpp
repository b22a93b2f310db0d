// Extended squitters (DF 17, 18 and 19), by type code.

#include <cmath>

#include "core/CoverageEstimator.h"
#include "core/decode/DecodedField.h"
#include "core/decode/ModesCodes.h"
#include "core/decode/ModesDecoder.h"
#include "core/model/Message.h"

namespace {

// DF 17 to 19 frames of any other length are not decoded and return false.
constexpr uint32_t kExtendedSquitterLength = 14;
constexpr double kPi = 3.14159265358979323846;

inline int32_t typeCode(const uint8_t* b) {
    return b[4] >> 3;
}
// The three low bits of the first ME byte: the subtype of most type codes.
inline int32_t subtype(const uint8_t* b) {
    return b[4] & 7;
}

// Navigation integrity category implied by a position type code; -1 where there is none.
int32_t nicOfTypeCode(int32_t tc) {
    // Indexed by type code. TC 0 to 4, TC 19 and TC 23 and above have no NIC: for example TC 9
    // gives 11, TC 18 gives 0 and TC 20 gives 11.
    static constexpr int8_t kNic[23] = {-1, -1, -1, -1, -1, 11, 10, 8,  0,  11, 10, 8,
                                        7,  6,  5,  4,  2,  1,  0,  -1, 11, 10, 0};
    return tc >= 0 && tc < 23 ? kNic[tc] : -1;
}

// Ground speed in knots of a surface movement code; false for "no information" and the reserved codes.
bool surfaceMovementKnots(uint32_t movement, double& knots) {
    // Seven-bit codes 125 to 127 are reserved. Each band has its own step: code 50 gives 26 kt,
    // code 100 gives 82 kt, and code 124 stands for 175 kt.
    if (movement == 0 || movement > 124) {
        return false;
    }
    if (movement == 1) {
        knots = 0;
    } else if (movement == 2) {
        knots = 0.125;
    } else if (movement <= 8) {
        knots = 0.125 + 0.1458 * (movement - 3);
    } else if (movement <= 12) {
        knots = 1 + 0.25 * (movement - 9);
    } else if (movement <= 38) {
        knots = 2 + 0.5 * (movement - 13);
    } else if (movement <= 93) {
        knots = movement - 24.0;
    } else if (movement <= 108) {
        knots = 2.0 * movement - 118;
    } else if (movement <= 123) {
        knots = 5.0 * movement - 445;
    } else {
        knots = 175;
    }
    return true;
}

}  // namespace

bool ModesDecoder::decodeExtendedSquitter() {
    if (length != kExtendedSquitterLength) {
        return false;
    }
    data->ICAO = (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    const int32_t tc = typeCode(b);
    data->TC = tc;
    // The address qualifier exists only in DF 18, and it needs CF, which decode stored before this
    // call.
    if (data->DF == 18) {
        decodeAddressQualifier(tc);
    }
    const int32_t nic = nicOfTypeCode(tc);
    if (nic >= 0) {
        SET_FIELD(*data, NIC, nic);
    }

    switch (tc) {
        case 0:
            SET_FIELD(*data, GR, 0);
            // A zero 12-bit altitude field means no altitude, so decodeAC12 is skipped and QBIT
            // stays unset too.
            if (((b[5] << 4) | (b[6] >> 4)) != 0) {
                decodeAC12();
            }
            return true;
        case 1:
        case 2:
        case 3:
        case 4:
            decodeCallsign();
            SET_FIELD(*data, CAT, tc);
            SET_FIELD(*data, CAT2, subtype(b));
            return true;
        case 5:
        case 6:
        case 7:
        case 8:
            decodeSurfacePosition();
            return true;
        case 19:
            return decodeVelocity();
        case 23:
            decodeTestMessage();
            return true;
        case 24:
        case 25:
        case 26:
        case 27:
            // These type codes are not decoded, but ICAO, TC and NIC are already filled.
            return false;
        case 28:
            decodeAircraftStatus();
            return true;
        case 29:
            decodeTargetState();
            return true;
        case 30:
            // Type code 30 is only marked as seen.
            data->set(ModesField::FMT30);
            return true;
        case 31:
            decodeOperationalStatus();
            return true;
        default:  // 9 to 18 and 20 to 22
            decodeAirbornePosition(tc);
            return true;
    }
}

void ModesDecoder::decodeAddressQualifier(int32_t tc) {
    int32_t imf = -1;
    // The IMF bit sits in a different place for each message kind. Type codes not listed here
    // leave IMF unset.
    if (tc >= 5 && tc <= 8) {
        imf = (b[6] >> 3) & 1;
    } else if (tc == 19) {
        imf = b[5] >> 7;
    } else if ((tc >= 9 && tc <= 18) || (tc >= 20 && tc <= 22)) {
        imf = b[4] & 1;
    }
    if (imf < 0) {
        return;
    }
    SET_FIELD(*data, IMF, imf);
    if ((data->CF == 2 || data->CF == 3) && imf == 1) {
        // With CF 2 or 3 and IMF 1, a squawk of 0 is stored, which also sets PA to 0.
        decodeSquawk(0);
    }
}

void ModesDecoder::decodeCprPosition(bool surface) {
    SET_FIELD(*data, CPR, (b[6] >> 2) & 1);
    // The 17-bit latitude spans the low two bits of byte 6, byte 7 and the top seven bits of byte
    // 8. The longitude spans the low bit of byte 8 and bytes 9 and 10.
    const int32_t lat17 = ((b[6] & 3) << 15) | (b[7] << 7) | (b[8] >> 1);
    const int32_t lon17 = ((b[8] & 1) << 16) | (b[9] << 8) | b[10];
    double refLat = 0;
    double refLon = 0;
    CoverageEstimator* estimator = message->estimator;
    // Only a surface decode uses the receiver as its reference.
    const bool refValid = surface && estimator != nullptr && estimator->get(refLat, refLon);
    double lat = 0;
    double lon = 0;
    if (decodePosition(data->ICAO, data->CPR == 1, lat17, lon17, message->time, refLat, refLon, refValid,
                       surface, lat, lon, message->millis)) {
        if (estimator != nullptr) {
            // Every decoded position, airborne or surface, is fed back into the receiver's
            // coverage estimate.
            estimator->add(lat, lon);
        }
        SET_FIELD(*data, LAT, lat);
        SET_FIELD(*data, LON, lon);
    }
}

void ModesDecoder::decodeSurfacePosition() {
    SET_FIELD(*data, GR, 1);
    SET_FIELD(*data, TS, (b[6] >> 3) & 1);
    decodeCprPosition(true);
    // The seven movement bits are the low three bits of byte 4 and the top four of byte 5.
    const uint32_t movement = ((uint32_t{b[4]} << 4) | (b[5] >> 4)) & 0x7F;
    double knots = 0;
    if (surfaceMovementKnots(movement, knots)) {
        SET_FIELD(*data, GS, knots);
    }
    if ((b[5] >> 3) & 1) {
        const uint32_t track = ((uint32_t{b[5]} << 4) | (b[6] >> 4)) & 0x7F;
        // The seven track bits go in 360/128 degree steps, truncated: 64 gives 180, and 1 gives
        // 2.8125, which becomes 2.
        SET_FIELD(*data, TT, std::trunc(track * 45 / 16.0));
    }
}

void ModesDecoder::decodeAirbornePosition(int32_t tc) {
    SET_FIELD(*data, GR, 0);
    if (tc >= 20) {
        // TC 20 to 22 store the 11-bit field in HAE, without the Q bit and without scaling. The
        // barometric type codes go through decodeAC12 instead.
        SET_FIELD(*data, HAE, ((b[5] << 3) & 0x7F0) + (b[6] >> 4));
    } else {
        decodeAC12();
    }
    decodeCprPosition(false);
    // Bits 1 and 2 of byte 4 are the surveillance status. Value 0 sets none of PA, ALRT and SPI,
    // and none of them is ever set to 0 here.
    switch ((b[4] >> 1) & 3) {
        case 1:
            SET_FIELD(*data, PA, 1);
            break;
        case 2:
            SET_FIELD(*data, ALRT, 1);
            break;
        case 3:
            SET_FIELD(*data, SPI, 1);
            break;
        default:
            break;
    }
    SET_FIELD(*data, TS, (b[6] >> 3) & 1);
}

bool ModesDecoder::decodeVelocity() {
    const int32_t st = subtype(b);
    // Subtypes 0 and 5 to 7 return false, though TC and IMF may already be set.
    if (st < 1 || st > 4) {
        return false;
    }
    const bool supersonic = st == 2 || st == 4;
    SET_FIELD(*data, SSC, supersonic ? 1 : 0);
    SET_FIELD(*data, IC, b[5] >> 7);
    SET_FIELD(*data, IFR, (b[5] >> 6) & 1);
    SET_FIELD(*data, NUCR, (b[5] >> 3) & 7);
    SET_FIELD(*data, VSRC, (b[8] >> 4) & 1);
    // A raw rate of 0 means "no information", not -64 ft/min.
    const int32_t rate = ((b[8] & 7) << 6) + (b[9] >> 2);
    if (rate != 0) {
        // Steps of 64 ft/min, offset by one: raw 10 is 576 ft/min, and the sign bit makes it a
        // descent.
        const int32_t fpm = (rate - 1) * 64;
        SET_FIELD(*data, VR, ((b[8] >> 3) & 1) ? -fpm : fpm);
    }

    if (st <= 2) {
        const int32_t gnss = b[10] & 0x7F;
        if (gnss != 0) {
            const int32_t feet = (gnss - 1) * 25;
            // The GNSS difference is seven bits in 25-foot steps, with the sign in the top bit of
            // byte 10.
            SET_FIELD(*data, GNSS, (b[10] >> 7) ? -feet : feet);
        }
        int32_t ew = ((b[5] & 3) << 8) + b[6];
        int32_t ns = ((b[7] & 0x7F) << 3) + (b[8] >> 5);
        // Either component at zero means no information: the result is still true, but GS and TT
        // stay unset.
        if (ew == 0 || ns == 0) {
            return true;
        }
        // Remove the offset of one, then apply the factor of four for the supersonic subtype: raw
        // east-west 101 with raw north-south 1 gives 100 and 0, so GS is 100 and the track is 90.
        ew -= 1;
        ns -= 1;
        if (supersonic) {
            ew *= 4;
            ns *= 4;
        }
        SET_FIELD(*data, GS, std::sqrt(double(ew) * ew + double(ns) * ns));
        const bool west = (b[5] >> 2) & 1;
        const bool south = b[7] >> 7;
        double track = 0;
        if (ew == 0) {
            // A raw east-west value of 1 leaves no east-west component, so the track is due north
            // or due south.
            track = south ? 180 : 0;
        } else {
            // a is the angle from the east-west axis: 100 east and 100 north give a 45, so the
            // track is 90 - 45 = 45.
            const double a = std::atan(double(ns) / ew) * 180 / kPi;
            if (west) {
                track = south ? 270 - a : 270 + a;
            } else {
                track = south ? 90 + a : 90 - a;
            }
        }
        SET_FIELD(*data, TT, track);
        return true;
    }

    SET_FIELD(*data, AST, b[7] >> 7);
    if ((b[5] >> 2) & 1) {
        SET_FIELD(*data, HAB, 1);
        // The heading is ten bits in 360/1024 degree steps: 512 gives 180.
        SET_FIELD(*data, HDG, (((b[5] & 3) << 8) + b[6]) * 0.3515625);
    }
    const int32_t airspeed = ((b[7] & 0x7F) << 3) + (b[8] >> 5);
    if (airspeed != 0) {
        // The airspeed is stored as GS as well as TAS or IAS, and AST picks which of the two.
        const int32_t knots = (airspeed - 1) * (supersonic ? 4 : 1);
        SET_FIELD(*data, GS, knots);
        if (data->AST == 1) {
            SET_FIELD(*data, TAS, knots);
        } else {
            SET_FIELD(*data, IAS, knots);
        }
    }
    return true;
}

void ModesDecoder::decodeTestMessage() {
    constexpr int32_t kSquawkSubtype = 7;
    // Only subtype 7 of the test message carries an identity; an all-zero identity is ignored.
    if (subtype(b) != kSquawkSubtype) {
        return;
    }
    // All 13 identity bits, D4 included (7704 must not read as the emergency code 7700).
    const uint32_t identity = ((uint32_t{b[5]} << 8 | b[6]) >> 3) & 0x1FFF;
    if (identity != 0) {
        decodeSquawk(identity);
    }
}

void ModesDecoder::decodeAircraftStatus() {
    constexpr int32_t kEmergencySubtype = 1;
    if (subtype(b) == kEmergencySubtype) {
        // PS is the top three bits of byte 5; the 13-bit identity follows it.
        SET_FIELD(*data, PS, b[5] >> 5);
        const uint32_t identity = ((uint32_t{b[5]} & 0x1F) << 8) | b[6];
        if (identity != 0) {
            decodeSquawk(identity);
        }
    }
    // BDS61 is marked for every TC 28 frame, whatever its subtype.
    data->set(ModesField::BDS61);
}

void ModesDecoder::decodeTargetState() {
    // Bits 1 and 2 of byte 4 pick the message version; values 2 and 3 decode nothing.
    switch ((b[4] >> 1) & 3) {
        case 0:
            decodeTargetStateV1();
            break;
        case 1:
            decodeTargetStateV2();
            break;
        default:
            break;
    }
}

void ModesDecoder::decodeTargetStateV1() {
    SET_FIELD(*data, MCPS, ((b[4] & 1) << 1) + (b[5] >> 7));
    SET_FIELD(*data, TAT, (b[5] >> 6) & 1);
    SET_FIELD(*data, VMI, (b[5] >> 1) & 3);
    // Ten bits, ME 16 to 25: the lowest is the top bit of b[7] (its bottom bit belongs to the heading).
    const int32_t target = ((b[5] & 1) << 9) + (b[6] << 1) + (b[7] >> 7);
    // Only MCPS 1 and 3 store the target, and only up to 1010: raw 1010 is 1000. MCPS 2 stores
    // nothing.
    if (data->MCPS != 0 && target <= 1010) {
        if (data->MCPS == 1) {
            SET_FIELD(*data, MCP, target - 10);
        } else if (data->MCPS == 3) {
            SET_FIELD(*data, FMS, target - 10);
        }
    }
    SET_FIELD(*data, HDA, (b[7] >> 5) & 3);
    const int32_t heading = ((b[7] & 0x1F) << 4) + (b[8] >> 4);
    // A heading of 360 or above is dropped. Bit 3 of byte 8 says whether the value is a track or a
    // heading.
    if (data->HDA != 0 && heading < 360) {
        if ((b[8] >> 3) & 1) {
            SET_FIELD(*data, TTRK, heading);
        } else {
            SET_FIELD(*data, THDG, heading);
        }
    }
    SET_FIELD(*data, HMI, (b[8] >> 1) & 3);
    // The bit is inverted here, unlike in decodeTargetStateV2.
    SET_FIELD(*data, TCAS, 1 - ((b[10] >> 4) & 1));
    SET_FIELD(*data, TCASRUN, (b[10] >> 3) & 1);
}

void ModesDecoder::decodeTargetStateV2() {
    const int32_t altitude = ((b[5] & 0x7F) << 4) + (b[6] >> 4);
    if (altitude != 0) {
        // Eleven bits in 32-foot steps, offset by one and truncated to hundreds of feet: raw 1126
        // is 36000 ft, which gives 360. The top bit of byte 5 picks FMS or MCP.
        const int32_t hundreds = (altitude - 1) * 32 / 100;
        if (b[5] >> 7) {
            SET_FIELD(*data, FMS, hundreds);
        } else {
            SET_FIELD(*data, MCP, hundreds);
        }
    }
    const int32_t pressure = ((b[6] & 15) << 5) + (b[7] >> 3);
    if (pressure != 0) {
        // 0.8 hPa steps above 800, rounded: raw 267 gives 1012.8, which becomes 1013.
        SET_FIELD(*data, QNH, static_cast<int32_t>(std::lround((pressure - 1) * 0.8 + 800)));
    }
    if ((b[7] >> 2) & 1) {
        // Heading in 180/256 degree steps; the sign bit stands for the half circle above 180.
        const int32_t magnitude = ((b[7] & 1) << 7) + (b[8] >> 1);
        const int32_t halfCircle = ((b[7] >> 1) & 1) ? 180 : 0;
        SET_FIELD(*data, THDG, static_cast<int32_t>(std::lround(magnitude * 0.703125)) + halfCircle);
    }
    // The autopilot, VNAV, altitude hold and approach bits are stored only when the mode status
    // bit is set.
    if ((b[9] >> 1) & 1) {
        SET_FIELD(*data, AP, b[9] & 1);
        SET_FIELD(*data, VNAV, b[10] >> 7);
        SET_FIELD(*data, AHOLD, (b[10] >> 6) & 1);
        SET_FIELD(*data, APPR, (b[10] >> 4) & 1);
    }
    SET_FIELD(*data, TCAS, (b[10] >> 3) & 1);
}

void ModesDecoder::decodeOperationalStatus() {
    data->set(ModesField::BDS65);
    const int32_t st = subtype(b);
    // Only subtypes 0 and 1 set GR, but BDS65 and HRD are set for every subtype.
    if (st == 0 || st == 1) {
        SET_FIELD(*data, GR, static_cast<uint8_t>(st));
    }
    SET_FIELD(*data, HRD, (b[10] >> 2) & 1);
}
