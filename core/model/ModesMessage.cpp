/*
 * Turns one framed input unit into bare frame bytes, a 48-bit receiver timestamp and a signal
 * level. parse stamps the receive time from readReceiveClock and zeroes the timestamp and signal
 * before it hands the unit to the parser for its format. Binary formats copy their bytes through
 * setData, and text formats decode hexadecimal pairs through setHexData. Both keep length equal to
 * data.size(). Any rejection ends with the data cleared.
 */
#include "core/model/ModesMessage.h"

#include <cstring>

#include "core/decode/Crc24.h"
#include "core/model/BeastFraming.h"
#include "core/model/FrameBytes.h"
#include "core/model/SbsBinaryFraming.h"

namespace {
constexpr uint32_t kAvrMinLength = 6;  // '*', four digits and ';' of a Mode A/C line
// '@', twelve timestamp digits, four frame digits and ';'.
constexpr uint32_t kAvrMlatMinLength = 18;
// Twelve hexadecimal digits make the six timestamp bytes.
constexpr uint32_t kAvrMlatTimestampDigits = 12;
constexpr uint32_t kEarliestTerminator = 4;  // a ';' before this index cannot end a valid line

inline uint8_t nibble(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Length up to and including the first ';', or the whole length without one;
// 0 when the ';' stands too early to leave room for any frame.
uint32_t cutAtTerminator(const uint8_t* bytes, uint32_t length) {
    // The search stays within length, so a line without ';' counts as whole.
    const void* semicolon = std::memchr(bytes, ';', length);
    if (semicolon == nullptr) return length;
    const uint32_t index = static_cast<uint32_t>(static_cast<const uint8_t*>(semicolon) - bytes);
    // For example "*12;" puts ';' at index 3 and yields 0, which both text parsers reject.
    if (index < kEarliestTerminator) return 0;
    return index + 1;
}
}  // namespace

// Reads 2 * count characters from text; the caller must supply that many.
void ModesMessage::hexToBytes(const char* text, uint8_t* out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        out[i] = static_cast<uint8_t>((nibble(static_cast<uint8_t>(text[2 * i])) << 4) |
                                      nibble(static_cast<uint8_t>(text[2 * i + 1])));
    }
}

// Folds the bytes most significant first: 00 00 00 00 01 02 gives 0x102.
uint64_t ModesMessage::timestampValue() const {
    uint64_t value = 0;
    for (uint8_t b : timestamp) value = (value << 8) | b;
    return value;
}

void ModesMessage::setData(const uint8_t* bytes, uint32_t count) {
    assignFrameBytes(data, bytes, count);
    length = count;
}

// count is in bytes, so 2 * count digits are read from digits.
void ModesMessage::setHexData(const uint8_t* digits, uint32_t count) {
    data.resize(count);
    hexToBytes(reinterpret_cast<const char*>(digits), data.data(), count);
    length = count;
}

bool ModesMessage::parse(MessageFormat newFormat, const uint8_t* bytes, uint32_t unitLength) {
    // The bytes are left in place until the new ones overwrite them, or cleared below on failure.
    length = 0;
    // Returns before format and time are touched, so both keep their previous values.
    if (newFormat == FORMAT_NONE) {
        data.clear();
        return false;
    }
    format = newFormat;
    // The receive time is stamped even for a unit that fails to parse below.
    const ReceiveTime now = readReceiveClock();
    time = now.seconds;
    millis = now.millis;
    timestamp.fill(0);
    signal = 0;
    // A null pointer with zero length passes on, and each parser then rejects it or keeps no
    // bytes.
    if (bytes == nullptr && unitLength != 0) {
        data.clear();
        return false;
    }

    bool ok = false;
    switch (newFormat) {
        case FORMAT_BEAST:
            ok = parseBeast(bytes, unitLength);
            break;
        case FORMAT_SBS10001:
            ok = parseSbsBinary(bytes, unitLength);
            break;
        case FORMAT_AVR:
            ok = parseAvr(bytes, unitLength);
            break;
        case FORMAT_AVRMLAT:
            ok = parseAvrMlat(bytes, unitLength);
            break;
        // An empty text line is accepted and leaves the record with no data.
        case FORMAT_MSG:
            if (unitLength > 0) {
                setData(bytes, unitLength);
            } else {
                data.clear();
            }
            ok = true;
            break;
        case FORMAT_BIN:
            if (unitLength > 0) {
                setData(bytes, unitLength);
                ok = true;
            }
            break;
        default:
            break;
    }
    if (!ok) {
        data.clear();
        length = 0;
    }
    return ok;
}

bool ModesMessage::parseBeast(const uint8_t* bytes, uint32_t unitLength) {
    // The length test comes first, so bytes[0] is read only when the unit has enough bytes.
    if (unitLength < beastFrameLength(kBeastModeAc) || bytes[0] != kBeastEscape) return false;
    // A byte that is no type gives no data: no unit this long is only a header.
    const uint32_t frameLength = beastDataLength(bytes[1]);
    // The unit must be exactly header plus data, so trailing or missing bytes reject it.
    if (unitLength != kBeastHeaderLength + frameLength) return false;
    std::memcpy(timestamp.data(), bytes + kBeastTimestampOffset, timestamp.size());
    signal = bytes[kBeastSignalOffset];
    setData(bytes + kBeastHeaderLength, frameLength);
    return true;
}

bool ModesMessage::parseSbsBinary(const uint8_t* bytes, uint32_t unitLength) {
    if (unitLength == 0) return false;
    const uint32_t frameLength = sbsDataLength(bytes[0]);
    if (frameLength == 0 || unitLength != kSbsHeaderLength + frameLength) return false;
    // Byte 2 is the least significant and lands in timestamp[5]; bytes 2 to 4 = 56 34 12 give
    // 0x123456, and the upper three bytes stay zero from parse.
    timestamp[3] = bytes[4];
    timestamp[4] = bytes[3];
    timestamp[5] = bytes[2];
    setData(bytes + kSbsHeaderLength, frameLength);
    // Only 7- and 14-byte frames carry parity; a 2-byte Mode A/C reply is left as it came.
    if (length > 6) {
        // The packet carries the CRC residual where the parity was: restore the parity field.
        const uint32_t parity = modesCrcResidual(data.data(), length);
        // The 24-bit parity goes into the last three bytes, most significant first.
        data[length - 3] = static_cast<uint8_t>(parity >> 16);
        data[length - 2] = static_cast<uint8_t>(parity >> 8);
        data[length - 1] = static_cast<uint8_t>(parity);
    }
    return true;
}

bool ModesMessage::parseAvr(const uint8_t* bytes, uint32_t unitLength) {
    if (unitLength < kAvrMinLength) return false;
    const uint32_t cut = cutAtTerminator(bytes, unitLength);
    if (cut == 0) return false;
    if (bytes[0] != '*' && bytes[0] != ':') return false;
    uint32_t frameLength = 0;
    // The cut counts the lead character, the hex digits and ';': 1 + 4 + 1 = 6, 1 + 14 + 1 = 16, 1
    // + 28 + 1 = 30.
    switch (cut) {
        case 6:
            frameLength = 2;
            break;
        case 16:
            frameLength = 7;
            break;
        case 30:
            frameLength = 14;
            break;
        default:
            return false;
    }
    setHexData(bytes + 1, frameLength);
    return true;
}

bool ModesMessage::parseAvrMlat(const uint8_t* bytes, uint32_t unitLength) {
    if (unitLength < kAvrMlatMinLength) return false;
    const uint32_t cut = cutAtTerminator(bytes, unitLength);
    if (cut < kAvrMlatMinLength) return false;
    if (bytes[0] != '@') return false;
    uint32_t frameLength = 0;
    // 1 + 12 + 4 + 1 = 18, 1 + 12 + 14 + 1 = 28, 1 + 12 + 28 + 1 = 42.
    switch (cut) {
        case 18:
            frameLength = 2;
            break;
        case 28:
            frameLength = 7;
            break;
        case 42:
            frameLength = 14;
            break;
        default:
            return false;
    }
    hexToBytes(reinterpret_cast<const char*>(bytes + 1), timestamp.data(), kAvrMlatTimestampDigits / 2);
    // The frame digits follow the '@' and the twelve timestamp digits.
    setHexData(bytes + 1 + kAvrMlatTimestampDigits, frameLength);
    return true;
}
