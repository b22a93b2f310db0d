/*
 * Packs Mode S downlink fields into a byte frame using 1-based bit positions, computes the 24-bit
 * parity, and turns altitude, squawk and callsign values into their coded forms. An encoder sets
 * the frame length first, writes fields with putBits, and then calls appendParity or
 * appendAddressParity last, because the parity covers every byte before the final three. The CRC
 * lookup table is built once, on the first call to crc24.
 */
#include "tools/simulator/ModeSEncoding.h"

#include <cmath>

namespace sim {

namespace {

constexpr std::uint32_t kCrcGenerator = 0xFFF409;
constexpr int kCallsignCharacters = 8;
constexpr int kMaxAltitudeSteps = 2047;  // 11 bits

// Each entry is the register after shifting one byte through it from the top of the 24-bit
// register, so crc24 handles a whole byte per lookup instead of a bit per step.
std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i << 16;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x800000) ? (crc << 1) ^ kCrcGenerator : crc << 1;
        }
        table[i] = crc & 0xFFFFFF;
    }
    return table;
}

}  // namespace

std::string ModeSFrame::hex() const {
    // Indexed by a single nibble, so only positions 0 to 15 are ever read.
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

void putBits(std::uint8_t* frame, int firstBit, int width, std::uint32_t value) {
    for (int i = 0; i < width; ++i) {
        // Positions are 1-based, so bit 1 is index 0 and bit 33 lands in byte 4 under mask 0x80. A
        // field may straddle bytes, and each bit is set or cleared on its own, so neighbouring
        // fields stay intact.
        const int bit = firstBit - 1 + i;
        const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
        if ((value >> (width - 1 - i)) & 1) {
            frame[bit / 8] |= mask;
        } else {
            frame[bit / 8] &= static_cast<std::uint8_t>(~mask);
        }
    }
}

std::uint32_t getBits(const std::uint8_t* frame, int firstBit, int width) {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
        const int bit = firstBit - 1 + i;
        // Assembles the value most significant bit first, the inverse of putBits; only widths up
        // to 32 fit in the result.
        value = (value << 1) | ((frame[bit / 8] >> (7 - bit % 8)) & 1);
    }
    return value;
}

std::uint32_t crc24(const std::uint8_t* data, std::size_t count) {
    static const std::array<std::uint32_t, 256> table = makeCrcTable();
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The top byte of the register, exclusive-or the next data byte, selects the table entry;
        // the mask trims the register back to 24 bits after the shift.
        crc = ((crc << 8) ^ table[((crc >> 16) ^ data[i]) & 0xFF]) & 0xFFFFFF;
    }
    return crc;
}

std::uint32_t crcResidual(const ModeSFrame& frame) {
    // Frames shorter than four bytes have no room for data plus parity, and give 0.
    if (frame.length < 4) {
        return 0;
    }
    const std::size_t n = frame.length - 3;
    const std::uint32_t sent =
        (std::uint32_t{frame.bytes[n]} << 16) | (std::uint32_t{frame.bytes[n + 1]} << 8) | frame.bytes[n + 2];
    return crc24(frame.bytes.data(), n) ^ sent;
}

void appendParity(ModeSFrame& frame) {
    appendAddressParity(frame, 0);
}

void appendAddressParity(ModeSFrame& frame, std::uint32_t icao) {
    // frame.length must already be set to 7 or 14, because the parity goes into the three bytes
    // just before that length; with icao 0 the field is the plain CRC, which is what appendParity
    // relies on.
    const std::size_t n = frame.length - 3;
    const std::uint32_t parity = crc24(frame.bytes.data(), n) ^ (icao & 0xFFFFFF);
    frame.bytes[n] = static_cast<std::uint8_t>(parity >> 16);
    frame.bytes[n + 1] = static_cast<std::uint8_t>(parity >> 8);
    frame.bytes[n + 2] = static_cast<std::uint8_t>(parity);
}

std::uint32_t altitudeSteps(int feet) {
    // Example: 35000 ft gives (35000 + 1000) / 25 = 1440 steps. Altitudes under about -1012 ft
    // round to a negative count and become 0, and counts above 2047 (over about 50175 ft) are held
    // at 2047.
    const long steps = std::lround((feet + 1000) / 25.0);
    if (steps < 0) {
        return 0;
    }
    return static_cast<std::uint32_t>(steps > kMaxAltitudeSteps ? kMaxAltitudeSteps : steps);
}

std::uint32_t altitudeCode13(int feet) {
    // Field bits: six high bits of N, M, one bit of N, Q, four low bits of N.
    const std::uint32_t n = altitudeSteps(feet);
    // For 35000 ft, n = 1440 = 0x5A0: the six high bits shift up two places to 0x1680, bit 4 of n
    // is 0, Q adds 0x010 and the low bits are 0, giving 0x1690 with M left at 0.
    return ((n & 0x7E0) << 2) | ((n & 0x010) << 1) | 0x010 | (n & 0x00F);
}

std::uint32_t altitudeCode12(int feet) {
    // Field bits: seven high bits of N, Q, four low bits of N.
    const std::uint32_t n = altitudeSteps(feet);
    // These are the same steps with no M bit, so the seven high bits move up only one place, past
    // Q.
    return ((n & 0x7F0) << 1) | 0x010 | (n & 0x00F);
}

std::uint32_t identityCode(std::uint16_t squawk) {
    const std::uint32_t a = (squawk >> 9) & 7;
    const std::uint32_t b = (squawk >> 6) & 7;
    const std::uint32_t c = (squawk >> 3) & 7;
    const std::uint32_t d = squawk & 7;
    // Transmission order: C1 A1 C2 A2 C4 A4 X B1 D1 B2 D2 B4 D4; digit bit 1 is its lowest.
    const std::uint32_t bits[13] = {c & 1, a & 1, (c >> 1) & 1, (a >> 1) & 1, (c >> 2) & 1, (a >> 2) & 1, 0,
                                    b & 1, d & 1, (b >> 1) & 1, (d >> 1) & 1, (b >> 2) & 1, (d >> 2) & 1};
    // Squawk 07700 has a = 7, b = 7 and c = d = 0, so the 13 bits alternate 0 1 0 1 and end in 0,
    // and the code is 0xAAA.
    std::uint32_t code = 0;
    for (std::uint32_t bit : bits) {
        code = (code << 1) | bit;
    }
    return code;
}

std::uint32_t callsignCharacter(char c) {
    if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
    }
    if (c >= 'A' && c <= 'Z') {
        return static_cast<std::uint32_t>(c - 'A' + 1);
    }
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint32_t>(c - '0' + 48);
    }
    // Letters give 1 to 26 and digits keep their ASCII values 48 to 57; a space falls through to
    // 32 along with every unrecognised character.
    return 32;
}

void putCallsign(std::uint8_t* frame, int firstBit, const std::string& callsign) {
    for (int i = 0; i < kCallsignCharacters; ++i) {
        // A callsign longer than eight characters is cut at eight; a shorter one is filled out
        // with spaces.
        const char c = i < static_cast<int>(callsign.size()) ? callsign[static_cast<std::size_t>(i)] : ' ';
        putBits(frame, firstBit + 6 * i, 6, callsignCharacter(c));
    }
}

}  // namespace sim
