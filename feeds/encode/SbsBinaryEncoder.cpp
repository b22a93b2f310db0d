#include "feeds/encode/SbsBinaryEncoder.h"

#include <array>

#include "core/decode/Crc24.h"
#include "core/model/ModesMessage.h"

namespace {
constexpr uint8_t kDle = 0x10;
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
constexpr std::size_t kMaxPayload = 19;

// Packet kinds by frame.
constexpr uint8_t kKindExtendedSquitter = 0x01;
constexpr uint8_t kKindLong = 0x05;
constexpr uint8_t kKindShort = 0x07;
constexpr uint8_t kKindModeAc = 0x09;

struct Crc16Table {
    std::array<uint16_t, 256> entries{};
    constexpr Crc16Table() {
        for (unsigned i = 0; i < 256; ++i) {
            uint16_t crc = static_cast<uint16_t>(i << 8);
            for (int bit = 0; bit < 8; ++bit) {
                crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                     : static_cast<uint16_t>(crc << 1);
            }
            entries[i] = crc;
        }
    }
};
constexpr Crc16Table kCrc16;

inline char* putStuffed(char* out, uint8_t byte) {
    *out++ = static_cast<char>(byte);
    if (byte == kDle) *out++ = static_cast<char>(byte);
    return out;
}

inline uint8_t packetKind(const uint8_t* frame, uint32_t length) {
    if (length == 2) return kKindModeAc;
    if (length == 7) return kKindShort;
    const int df = frame[0] >> 3;
    return (df == 17 || df == 18 || df == 19) ? kKindExtendedSquitter : kKindLong;
}
}  // namespace

uint16_t sbsCrc16(const uint8_t* data, std::size_t length) {
    uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc = static_cast<uint16_t>((crc << 8) ^ kCrc16.entries[((crc >> 8) ^ data[i]) & 0xFF]);
    }
    return crc;
}

bool encodeSbsBinary(const ModesMessage& message, EncodedBuffer& out) {
    const uint32_t n = message.length;
    return encodeSbsBinary(message, out, n > 2 ? modesCrcResidual(message.data.data(), n) : 0);
}

bool encodeSbsBinary(const ModesMessage& message, EncodedBuffer& out, uint32_t residual) {
    if (message.format == FORMAT_NONE || message.format == FORMAT_MSG) return false;
    const uint32_t n = message.length;
    if (n != 2 && n != 7 && n != 14) return false;
    const uint8_t* frame = message.data.data();

    std::array<uint8_t, kMaxPayload> payload;
    std::size_t size = 0;
    payload[size++] = packetKind(frame, n);
    payload[size++] = 0x00;
    // The packet carries the low 24 bits of the timestamp, least significant byte first.
    payload[size++] = message.timestamp[5];
    payload[size++] = message.timestamp[4];
    payload[size++] = message.timestamp[3];
    if (n == 2) {
        payload[size++] = frame[0];
        payload[size++] = frame[1];
    } else {
        for (uint32_t i = 0; i < n - 3; ++i) payload[size++] = frame[i];
        // The residual in place of the parity: 0 for a clean squitter, the address for a reply.
        payload[size++] = static_cast<uint8_t>(residual >> 16);
        payload[size++] = static_cast<uint8_t>(residual >> 8);
        payload[size++] = static_cast<uint8_t>(residual);
    }
    const uint16_t crc = sbsCrc16(payload.data(), size);

    std::array<char, kMaxSbsBinaryFrame> packet;
    char* p = packet.data();
    *p++ = static_cast<char>(kDle);
    *p++ = static_cast<char>(kStx);
    for (std::size_t i = 0; i < size; ++i) p = putStuffed(p, payload[i]);
    *p++ = static_cast<char>(kDle);
    *p++ = static_cast<char>(kEtx);
    p = putStuffed(p, static_cast<uint8_t>(crc >> 8));
    p = putStuffed(p, static_cast<uint8_t>(crc));
    out.assign(packet.data(), p);
    return true;
}
