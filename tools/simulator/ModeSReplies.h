#pragma once

#include <array>
#include <cstdint>

#include "tools/simulator/ModeSEncoding.h"

// Replies to ground interrogations: all-call (DF 11), surveillance (DF 4, 5) and Comm-B (DF 20, 21).
namespace sim {

using CommBField = std::array<std::uint8_t, 7>;  // the 56-bit MB field

constexpr int kFlightStatusAirborne = 0;
constexpr int kFlightStatusOnGround = 1;

struct ReplyHeader {
    std::uint32_t icao = 0;
    int flightStatus = kFlightStatusAirborne;
    int downlinkRequest = 0;
    int utilityMessage = 0;
};

// Interrogator code 0: the parity field is the plain CRC, so the residual of the reply is 0.
ModeSFrame encodeAllCallReply(std::uint32_t icao, int capability);
ModeSFrame encodeAltitudeReply(const ReplyHeader& header, int altitudeFeet);
ModeSFrame encodeIdentityReply(const ReplyHeader& header, std::uint16_t squawk);
ModeSFrame encodeCommBAltitudeReply(const ReplyHeader& header, int altitudeFeet, const CommBField& mb);
ModeSFrame encodeCommBIdentityReply(const ReplyHeader& header, std::uint16_t squawk, const CommBField& mb);

}  // namespace sim
