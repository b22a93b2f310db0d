/*
 * Builds SBS binary packets from decoded 2-, 7- and 14-byte frames. The three-argument
 * encodeSbsBinary does all the work: it fills a payload of kind byte, zero byte, three timestamp
 * bytes and the frame with its parity replaced by the CRC residual, takes a CRC-16 over that
 * payload, then frames it with DLE STX and DLE ETX, doubling every DLE byte. The two-argument
 * overload only computes the residual and forwards to it.
 */
#include "feeds/encode/SbsBinaryEncoder.h"

#include <array>

#include "core/decode/Crc24.h"
#include "core/model/ModesMessage.h"

namespace {
// Doubles a DLE byte so a receiver never mistakes data for a DLE STX or DLE ETX marker, e.g. 0x10
// goes out as 0x10 0x10.
inline char* putStuffed(char* out, uint8_t byte) {
    *out++ = static_cast<char>(byte);
    if (byte == kSbsDle) *out++ = static_cast<char>(byte);
    return out;
}

// The DF is the top five bits of the first byte, e.g. 0x8D >> 3 = 17 gives the extended squitter
// kind and 0xA0 >> 3 = 20 gives the long kind.
inline uint8_t packetKind(const uint8_t* frame, uint32_t length) {
    if (length == kModeAcFrame) return kSbsKindModeAc;
    if (length == kShortFrame) return kSbsKindShort;
    const int df = frame[0] >> 3;
    return (df == 17 || df == 18 || df == 19) ? kSbsKindExtendedSquitter : kSbsKindLong;
}
}  // namespace

bool encodeSbsBinary(const ModesMessage& message, EncodedBuffer& out) {
    const uint32_t n = message.length;
    // A Mode A/C frame has no parity, so it gets residual 0 instead of a CRC over its two bytes.
    return encodeSbsBinary(message, out, n > 2 ? modesCrcResidual(message.data.data(), n) : 0);
}

bool encodeSbsBinary(const ModesMessage& message, EncodedBuffer& out, uint32_t residual) {
    if (message.format == FORMAT_NONE || message.format == FORMAT_MSG) return false;
    const uint32_t n = message.length;
    // Checked before anything is written, so out keeps its old contents on false.
    if (n != kModeAcFrame && n != kShortFrame && n != kLongFrame) return false;
    const uint8_t* frame = message.data.data();

    std::array<uint8_t, kMaxSbsPayload> payload;
    std::size_t size = 0;
    payload[size++] = packetKind(frame, n);
    payload[size++] = 0x00;
    // The packet carries the low 24 bits of the timestamp, least significant byte first.
    payload[size++] = message.timestamp[5];
    payload[size++] = message.timestamp[4];
    payload[size++] = message.timestamp[3];
    if (n == kModeAcFrame) {
        payload[size++] = frame[0];
        payload[size++] = frame[1];
    } else {
        // Copies the frame minus its 24-bit parity, 4 of 7 or 11 of 14 bytes; with the 5 header
        // bytes and 3 residual bytes a long frame fills 19 bytes.
        for (uint32_t i = 0; i < n - 3; ++i) payload[size++] = frame[i];
        // The residual in place of the parity: 0 for a clean squitter, the address for a reply.
        payload[size++] = static_cast<uint8_t>(residual >> 16);
        payload[size++] = static_cast<uint8_t>(residual >> 8);
        payload[size++] = static_cast<uint8_t>(residual);
    }
    // The CRC covers the unstuffed payload only, not the framing bytes.
    const uint16_t crc = sbsCrc16(payload.data(), size);

    std::array<char, kMaxSbsBinaryFrame> packet;
    char* p = packet.data();
    *p++ = static_cast<char>(kSbsDle);
    *p++ = static_cast<char>(kSbsStx);
    // Worst case: 19 payload bytes all doubled (38), 4 framing bytes and 2 doubled CRC bytes (4)
    // give the 46 of kMaxSbsBinaryFrame.
    for (std::size_t i = 0; i < size; ++i) p = putStuffed(p, payload[i]);
    *p++ = static_cast<char>(kSbsDle);
    *p++ = static_cast<char>(kSbsEtx);
    // The CRC goes high byte first, after DLE ETX, and is stuffed like the payload.
    p = putStuffed(p, static_cast<uint8_t>(crc >> 8));
    p = putStuffed(p, static_cast<uint8_t>(crc));
    out.assign(packet.data(), p);
    return true;
}
