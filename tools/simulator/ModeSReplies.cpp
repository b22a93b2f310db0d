/*
 * Assembles complete reply frames. The all-call reply is built field by field and ends with plain
 * parity. The surveillance and Comm-B replies share startReply for bits 1 to 32 and end with the
 * CRC overlaid by header.icao. Comm-B replies are long frames that also copy the seven MB bytes
 * after that header. Every function returns a finished frame with its length set, ready for hex().
 */
#include "tools/simulator/ModeSReplies.h"

namespace sim {

namespace {

constexpr int kDownlinkAltitude = 4;
constexpr int kDownlinkIdentity = 5;
constexpr int kDownlinkAllCall = 11;
constexpr int kDownlinkCommBAltitude = 20;
constexpr int kDownlinkCommBIdentity = 21;

// DF, FS, DR, UM and the 13-bit AC or ID field: bits 1 to 32 of every surveillance-type reply.
ModeSFrame startReply(int df, const ReplyHeader& header, std::uint32_t code13, std::size_t length) {
    ModeSFrame frame;
    frame.length = length;
    std::uint8_t* f = frame.bytes.data();
    putBits(f, 1, 5, static_cast<std::uint32_t>(df));
    putBits(f, 6, 3, static_cast<std::uint32_t>(header.flightStatus));
    putBits(f, 9, 5, static_cast<std::uint32_t>(header.downlinkRequest));
    putBits(f, 14, 6, static_cast<std::uint32_t>(header.utilityMessage));
    putBits(f, 20, 13, code13);
    return frame;
}

ModeSFrame commB(int df, const ReplyHeader& header, std::uint32_t code13, const CommBField& mb) {
    ModeSFrame frame = startReply(df, header, code13, kLongFrameBytes);
    for (std::size_t i = 0; i < mb.size(); ++i) {
        // The MB bytes fill bytes 4 to 10 (bits 33 to 88), leaving bytes 11 to 13 for the
        // address/parity written next.
        frame.bytes[4 + i] = mb[i];
    }
    appendAddressParity(frame, header.icao);
    return frame;
}

}  // namespace

ModeSFrame encodeAllCallReply(std::uint32_t icao, int capability) {
    ModeSFrame frame;
    frame.length = kShortFrameBytes;
    std::uint8_t* f = frame.bytes.data();
    putBits(f, 1, 5, kDownlinkAllCall);
    putBits(f, 6, 3, static_cast<std::uint32_t>(capability));
    // The address fills bits 9 to 32, and only the low 24 bits of icao are written.
    putBits(f, 9, 24, icao);
    appendParity(frame);
    return frame;
}

ModeSFrame encodeAltitudeReply(const ReplyHeader& header, int altitudeFeet) {
    // The address is overlaid on the parity, so crcResidual of the finished frame yields
    // header.icao rather than 0.
    ModeSFrame frame = startReply(kDownlinkAltitude, header, altitudeCode13(altitudeFeet), kShortFrameBytes);
    appendAddressParity(frame, header.icao);
    return frame;
}

ModeSFrame encodeIdentityReply(const ReplyHeader& header, std::uint16_t squawk) {
    ModeSFrame frame = startReply(kDownlinkIdentity, header, identityCode(squawk), kShortFrameBytes);
    appendAddressParity(frame, header.icao);
    return frame;
}

ModeSFrame encodeCommBAltitudeReply(const ReplyHeader& header, int altitudeFeet, const CommBField& mb) {
    // The Comm-B variants differ from DF 4 and 5 only in the DF number, the long frame length and
    // the appended MB field.
    return commB(kDownlinkCommBAltitude, header, altitudeCode13(altitudeFeet), mb);
}

ModeSFrame encodeCommBIdentityReply(const ReplyHeader& header, std::uint16_t squawk, const CommBField& mb) {
    return commB(kDownlinkCommBIdentity, header, identityCode(squawk), mb);
}

}  // namespace sim
