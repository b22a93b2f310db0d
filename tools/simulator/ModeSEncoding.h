#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Bit-level building blocks of Mode S downlink frames, written from the published frame
// layouts. Bits are numbered from 1 at the most significant bit of byte 0, as the layouts
// are drawn, so a field reads as "bits 33 to 37" rather than as shifts and masks.
namespace sim {

constexpr std::size_t kShortFrameBytes = 7;
constexpr std::size_t kLongFrameBytes = 14;
constexpr int kFirstMessageBit = 33;  // ME of a squitter and MB of a Comm-B reply start here

struct ModeSFrame {
    std::array<std::uint8_t, kLongFrameBytes> bytes{};
    std::size_t length = 0;

    std::string hex() const;  // upper case, two digits per byte
};

// Writes the low `width` bits of value into bits firstBit .. firstBit + width - 1.
void putBits(std::uint8_t* frame, int firstBit, int width, std::uint32_t value);
std::uint32_t getBits(const std::uint8_t* frame, int firstBit, int width);

// CRC-24 with generator 0xFFF409, most significant bit first, initial value 0.
std::uint32_t crc24(const std::uint8_t* data, std::size_t count);

// CRC of all bytes but the last three, exclusive-or the last three: 0 for an intact squitter,
// the address for an intact address/parity reply.
std::uint32_t crcResidual(const ModeSFrame& frame);

// Parity field of DF 11, 17 and 18 (interrogator code 0) in the last three bytes.
void appendParity(ModeSFrame& frame);
// Address/parity of surveillance and Comm-B replies: the CRC overlaid with the address.
void appendAddressParity(ModeSFrame& frame, std::uint32_t icao);

// Altitude in 25 ft steps from -1000 ft, clamped to the 11 bits available.
std::uint32_t altitudeSteps(int feet);
// 13-bit AC field of DF 4, 16, 20 with M = 0 and Q = 1.
std::uint32_t altitudeCode13(int feet);
// 12-bit altitude of an airborne position squitter with Q = 1.
std::uint32_t altitudeCode12(int feet);

// 13-bit ID field of DF 5 and 21. The squawk is held as a 12-bit number whose four octal
// digits are the code's digits (7700 is 07700).
std::uint32_t identityCode(std::uint16_t squawk);

// Six-bit character of the identification alphabet; unknown characters become a blank.
std::uint32_t callsignCharacter(char c);
// Eight characters of six bits each from firstBit on, padded with blanks.
void putCallsign(std::uint8_t* frame, int firstBit, const std::string& callsign);

}  // namespace sim
