/*
 * Decodes one Mode-S frame into a ModesData record. decode clears the record and rejects frames of
 * six bytes or fewer. It then points message, data, b and length at the current frame, dispatches
 * on the downlink format to the field decoders, and nulls those members again before returning.
 * Every field decoder reads b and writes through SET_FIELD, so none of them may run outside
 * decode. The surveillance and Comm-B replies take their address from the CRC residual, because
 * their parity is overlaid with it. DF 11 and the extended squitters read the announced address
 * from bytes 1 to 3.
 */
#include "core/decode/ModesDecoder.h"

#include <cmath>

#include "core/decode/CommB.h"
#include "core/decode/Crc24.h"
#include "core/decode/DecodedField.h"
#include "core/decode/ModesCodes.h"
#include "core/model/FrameBytes.h"
#include "core/model/Message.h"

namespace {

// Mode A/C frames (2 bytes) and anything else this short carry no Mode-S fields.
constexpr uint32_t kMaxUndecodedLength = 6;

// The top five bits of byte 0, so 0 to 31.
inline int32_t downlinkFormat(const uint8_t* b) {
    return b[0] >> 3;
}
inline uint32_t announcedAddress(const uint8_t* b) {
    return (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}
// The low five bits of byte 2 and all of byte 3: the 13-bit layout that ModesCodes expects.
inline uint32_t identityCode(const uint8_t* b) {
    return ((uint32_t{b[2]} << 8) | b[3]) & 0x1FFF;
}

// Squawks that announce an emergency by themselves: hijack, radio failure, general emergency.
inline bool isEmergencySquawk(int32_t squawk) {
    return squawk == 0x7500 || squawk == 0x7600 || squawk == 0x7700;
}

}  // namespace

uint32_t ModesDecoder::frameResidual() const {
    // A residual already stored on the message is reused; otherwise it is computed over the whole
    // frame.
    return message->residualKnown ? message->residual : modesCrcResidual(b, length);
}

bool ModesDecoder::decode(const std::shared_ptr<Message>& messageRef,
                          const std::shared_ptr<ModesData>& dataRef) {
    dataRef->clear();
    // The record stays cleared; even TIMESTAMP and DF are not filled for such frames.
    if (messageRef->data.size() <= kMaxUndecodedLength) {
        return false;
    }
    // These raw pointers are valid only while the caller's shared pointers are held, which is why
    // they are reset before returning.
    message = messageRef.get();
    data = dataRef.get();
    b = message->data.data();
    length = static_cast<uint32_t>(message->data.size());

    data->TIMESTAMP = message->time;
    data->DF = downlinkFormat(b);

    bool result = false;
    switch (data->DF) {
        case 0:
            // A length that does not fit the format leaves result false, with only TIMESTAMP and
            // DF filled.
            if (length == kShortFrame) {
                data->ICAO = frameResidual();
                decodeAC13();
                SET_FIELD(*data, GR, (b[0] >> 2) & 1);
                SET_FIELD(*data, CC, (b[0] >> 1) & 1);
                SET_FIELD(*data, SL, b[1] >> 5);
                // RI is the low three bits of byte 1 followed by the top bit of byte 2: bits 101
                // and 1 give 11.
                SET_FIELD(*data, RI, ((b[1] & 7) << 1) + (b[2] >> 7));
                result = true;
            }
            break;
        case 4:
        case 5:
            if (length == kShortFrame) {
                data->ICAO = frameResidual();
                decodeFlightStatus();
                decodeDownlinkRequest();
                decodeUM();
                // The 13-bit field is an altitude in DF 4 and an identity in DF 5.
                if (data->DF == 4) {
                    decodeAC13();
                } else {
                    decodeSquawk(identityCode(b));
                }
                result = true;
            }
            break;
        case 11:
            if (length == kShortFrame) {
                // The parity is overlaid with the interrogator's code label and code.
                const uint32_t residual = frameResidual();
                // The residual carries the code label in bits 4 to 6 and the code in bits 0 to 3.
                // Label 0 gives II 1 to 15. Labels 1 to 4 form si 0 to 63, which is stored as si +
                // 16: label 2 with code 3 gives si 19 and II 35. A zero code or si, and labels 5
                // to 7, leave II unset.
                const uint32_t label = (residual >> 4) & 7;
                const uint32_t code = residual & 15;
                if (label == 0) {
                    if (code != 0) {
                        SET_FIELD(*data, II, static_cast<int32_t>(code));
                    }
                } else if (label <= 4) {
                    const uint32_t si = (label - 1) * 16 + code;
                    if (si != 0) {
                        SET_FIELD(*data, II, static_cast<int32_t>(si + 16));
                    }
                }
                data->ICAO = announcedAddress(b);
                decodeCapability();
                result = true;
            }
            break;
        case 16:
            if (length == kLongFrame) {
                data->ICAO = frameResidual();
                SET_FIELD(*data, GR, (b[0] >> 2) & 1);
                SET_FIELD(*data, SL, b[1] >> 5);
                SET_FIELD(*data, RI, ((b[1] & 7) << 1) + (b[2] >> 7));
                decodeAC13();
                result = true;
            }
            break;
        case 17:
            decodeCapability();
            result = decodeExtendedSquitter();
            break;
        case 18:
            // CF must be stored before decodeExtendedSquitter, because decodeAddressQualifier
            // reads it.
            SET_FIELD(*data, CF, b[0] & 7);
            result = decodeExtendedSquitter();
            break;
        case 19:
            // The capability field holds the application field here; only 0 is an extended squitter.
            decodeCapability();
            // A non-zero application field short-circuits the call, so nothing past CA is decoded
            // and the result is false.
            result = data->CA == 0 && decodeExtendedSquitter();
            break;
        case 20:
        case 21:
            if (length == kLongFrame) {
                data->ICAO = frameResidual();
                decodeFlightStatus();
                decodeDownlinkRequest();
                decodeUM();
                if (data->DF == 20) {
                    decodeAC13();
                } else {
                    decodeSquawk(identityCode(b));
                }
                // The Comm-B payload is the seven bytes from byte 4.
                decodeCommB();
                result = true;
            }
            break;
        default:
            break;
    }

    message = nullptr;
    data = nullptr;
    b = nullptr;
    length = 0;
    return result;
}

void ModesDecoder::decodeCapability() {
    // Only CA 4 and 5 say whether the aircraft is on the ground; other values leave GR unset.
    SET_FIELD(*data, CA, b[0] & 7);
    if (data->CA == 4) {
        SET_FIELD(*data, GR, 1);
    } else if (data->CA == 5) {
        SET_FIELD(*data, GR, 0);
    }
}

void ModesDecoder::decodeFlightStatus() {
    const int32_t fs = b[0] & 7;
    SET_FIELD(*data, FS, fs);
    // FS 0 to 3 give GR from bit 0 and ACAS from bit 1, so FS 2 gives GR 0 and ACAS 1. FS 4 and 5
    // set SPI but leave GR unset. FS 6 and 7 store only FS.
    switch (fs) {
        case 0:
        case 1:
        case 2:
        case 3:
            SET_FIELD(*data, GR, fs & 1);
            SET_FIELD(*data, SPI, 0);
            SET_FIELD(*data, ACAS, fs >> 1);
            break;
        case 4:
        case 5:
            SET_FIELD(*data, SPI, 1);
            SET_FIELD(*data, ACAS, fs == 4 ? 1 : 0);
            break;
        default:
            break;
    }
}

void ModesDecoder::decodeDownlinkRequest() {
    SET_FIELD(*data, DR, b[1] >> 3);
}

void ModesDecoder::decodeUM() {
    SET_FIELD(*data, UM, ((b[1] & 7) << 3) + (b[2] >> 5));
}

void ModesDecoder::decodeSquawk(uint32_t identity) {
    SET_FIELD(*data, SQUAWK, identityToSquawk(identity));
    // PA reads the SQUAWK stored on the line before, so the two stay in this order.
    SET_FIELD(*data, PA, isEmergencySquawk(data->SQUAWK) ? 1 : 0);
}

void ModesDecoder::decodeAC13() {
    // In the 13-bit code the M bit is bit 6 and the Q bit is bit 4.
    const uint32_t code = ((uint32_t{b[2]} & 0x1F) << 8) | b[3];
    const bool metric = (code >> 6) & 1;
    const bool quarter = (code >> 4) & 1;
    SET_FIELD(*data, MBIT, metric ? 1 : 0);
    SET_FIELD(*data, QBIT, quarter ? 1 : 0);
    if (quarter) {
        const int32_t n = static_cast<int32_t>(altitude25FootValue(code));
        if (metric) {
            // The metric branch converts metres to feet and rounds: n 100 gives 700 m, which is
            // 2297 ft.
            SET_FIELD(*data, ALTITUDE, static_cast<int32_t>(std::lround((10 * n - 300) * 3.281)));
        } else {
            // 25-foot steps from -1000: n 1000 gives 24000 ft.
            SET_FIELD(*data, ALTITUDE, 25 * n - 1000);
        }
        return;
    }
    // A code of 0 ("no altitude") and codes outside the Gillham table leave the altitude unset.
    int32_t feet = 0;
    if (gillhamAltitude(code, feet)) {
        SET_FIELD(*data, ALTITUDE, feet);
    }
}

void ModesDecoder::decodeAC12() {
    const uint32_t code = (uint32_t{b[5]} << 4) | (b[6] >> 4);
    // In the 12-bit field the Q bit is the low bit of byte 5.
    const bool quarter = b[5] & 1;
    SET_FIELD(*data, QBIT, quarter ? 1 : 0);
    if (quarter) {
        // This drops the Q bit: the top seven bits of byte 5 sit above the top nibble of byte 6.
        // Byte 5 0x31 and byte 6 0x80 give n 392, which is 8800 ft.
        const int32_t n = static_cast<int32_t>(((uint32_t{b[5]} << 3) & 0x7F0) | (b[6] >> 4));
        SET_FIELD(*data, ALTITUDE, 25 * n - 1000);
        return;
    }
    int32_t feet = 0;
    // The 12-bit field has no M bit, so a zero is inserted at bit 6 before the Gillham lookup.
    if (gillhamAltitude(altitude12To13(code), feet)) {
        SET_FIELD(*data, ALTITUDE, feet);
    }
}

void ModesDecoder::decodeCallsign() {
    // An all-zero identification leaves CALLSIGN absent, and the string keeps its cleared value.
    if (decodeCallsignChars(b + 5, data->CALLSIGN)) {
        data->set(ModesField::CALLSIGN);
    }
}

bool ModesDecoder::decodePosition(uint32_t icao, bool odd, int32_t lat17, int32_t lon17, uint32_t time,
                                  double refLat, double refLon, bool refValid, bool surface, double& lat,
                                  double& lon, uint16_t millis) {
    return cprCache.decodePosition(icao, odd, lat17, lon17, time, refLat, refLon, refValid, surface, lat, lon,
                                   millis);
}

bool ModesDecoder::decodeCommB() {
    // CommB sets whichever fields its inference finds in the seven-byte payload.
    return CommB(b + 4).infer(*data);
}
