#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/model/FrameBytes.h"

// SBS binary framing: DLE STX, the payload, DLE ETX and the CRC-16 of the payload, high byte
// first; every DLE in the payload and in the CRC is sent twice. The payload is the packet kind,
// a flags byte, the low 24 bits of the receiver timestamp (least significant byte first) and
// the frame's data.

constexpr uint8_t kSbsDle = 0x10;
constexpr uint8_t kSbsStx = 0x02;
constexpr uint8_t kSbsEtx = 0x03;
constexpr uint32_t kSbsHeaderLength = 5;  // kind, flags, 24-bit little-endian counter
constexpr std::size_t kMaxSbsPayload = kSbsHeaderLength + kLongFrame;

// Packet kinds by the frame they carry.
constexpr uint8_t kSbsKindExtendedSquitter = 0x01;  // a long frame of DF 17, 18 or 19
constexpr uint8_t kSbsKindLong = 0x05;              // any other long frame
constexpr uint8_t kSbsKindShort = 0x07;
constexpr uint8_t kSbsKindModeAc = 0x09;

// The data bytes a kind carries: 14, 7 or 2; 0 for a kind that carries no frame.
constexpr uint32_t sbsDataLength(uint8_t kind) {
    switch (kind) {
        case kSbsKindExtendedSquitter:
        case kSbsKindLong:
            return kLongFrame;
        case kSbsKindShort:
            return kShortFrame;
        case kSbsKindModeAc:
            return kModeAcFrame;
        default:
            return 0;
    }
}

// The CRC-16's table: polynomial 0x1021, most significant bit first.
struct SbsCrc16Table {
    std::array<uint16_t, 256> entries{};
    constexpr SbsCrc16Table() {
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
inline constexpr SbsCrc16Table kSbsCrc16Table;

// CRC-16 with polynomial 0x1021, initial value 0, no reflection and no final XOR. Every packet
// sent and received is checked: defined here, so that the encoder inlines it.
inline uint16_t sbsCrc16(const uint8_t* data, std::size_t length) {
    uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc = static_cast<uint16_t>((crc << 8) ^ kSbsCrc16Table.entries[((crc >> 8) ^ data[i]) & 0xFF]);
    }
    return crc;
}
