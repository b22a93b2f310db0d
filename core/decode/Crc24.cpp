#include "core/decode/Crc24.h"

#include <array>
#include <cstddef>

namespace {
constexpr uint32_t kGenerator = 0xFFF409;
constexpr uint32_t kMask24 = 0xFFFFFF;

// Every byte of a Mode S frame's checked part (at most 11) by its own table: the CRC is linear,
// so the register is the XOR of each byte pushed through the zero steps that follow it.
// positionTables[k][b] is byte b followed by k zero bytes; positionTables[0] is the one-byte table.
constexpr std::size_t kPositions = 11;
struct PositionTables {
    std::array<std::array<uint32_t, 256>, kPositions> positionTables{};
    constexpr PositionTables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 16;
            for (int bit = 0; bit < 8; ++bit) c = (c & 0x800000) ? ((c << 1) ^ kGenerator) : (c << 1);
            positionTables[0][i] = c & kMask24;
        }
        for (std::size_t k = 1; k < kPositions; ++k) {
            for (uint32_t i = 0; i < 256; ++i) {
                const uint32_t c = positionTables[k - 1][i];
                positionTables[k][i] = ((c << 8) & kMask24) ^ positionTables[0][c >> 16];
            }
        }
    }
};
constexpr PositionTables kPosition;

// A length known at compile time: every table address is a constant.
template <uint32_t kLength>
inline uint32_t crcOfLength(const uint8_t* data) {
    const auto& t = kPosition.positionTables;
    uint32_t crc = 0;
    for (uint32_t i = 0; i < kLength; ++i) crc ^= t[kLength - 1 - i][data[i]];
    return crc;
}

inline uint32_t crcBytes(const uint8_t* data, uint32_t length) {
    // The checked parts of long and short frames.
    if (length == 11) return crcOfLength<11>(data);
    if (length == 4) return crcOfLength<4>(data);
    const auto& t = kPosition.positionTables;
    uint32_t crc = 0;
    if (length > kPositions) {
        // Longer than any frame: byte by byte.
        for (uint32_t i = 0; i < length; ++i)
            crc = ((crc << 8) ^ t[0][((crc >> 16) ^ data[i]) & 0xFF]) & kMask24;
        return crc;
    }
    for (uint32_t i = 0; i < length; ++i) crc ^= t[length - 1 - i][data[i]];
    return crc;
}
}  // namespace

uint32_t modesCrcTable[256];

void modesCrcInit() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 16;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 0x800000) ? ((c << 1) ^ kGenerator) : (c << 1);
        }
        modesCrcTable[i] = c & kMask24;
    }
}

uint32_t modesCrc(const uint8_t* data, uint32_t length) {
    return crcBytes(data, length);
}

uint32_t modesCrcResidual(const uint8_t* data, uint32_t length) {
    if (length <= 2) return 0;
    const uint8_t* p = data + length - 3;
    const uint32_t received = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    return modesCrc(data, length - 3) ^ received;
}

uint32_t modesParity112(const uint8_t* data) {
    return modesCrc(data, 11);
}

uint32_t modesParity56(const uint8_t* data) {
    return modesCrc(data, 4);
}
