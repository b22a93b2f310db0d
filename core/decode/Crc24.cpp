#include "core/decode/Crc24.h"

#include <array>
#include <cstddef>

namespace {
constexpr uint32_t kGenerator = 0xFFF409;
constexpr uint32_t kMask24 = 0xFFFFFF;

// Three bytes per step: the register is 24 bits wide, so after a chunk is folded into it each of
// its bytes contributes independently. byteTables[k][b] is byte b pushed through k + 1 byte
// steps of zeros; byteTables[0] is the one-byte table.
struct ChunkTables {
    std::array<std::array<uint32_t, 256>, 3> byteTables{};
    constexpr ChunkTables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 16;
            for (int bit = 0; bit < 8; ++bit) c = (c & 0x800000) ? ((c << 1) ^ kGenerator) : (c << 1);
            byteTables[0][i] = c & kMask24;
        }
        for (std::size_t k = 1; k < 3; ++k) {
            for (uint32_t i = 0; i < 256; ++i) {
                const uint32_t c = byteTables[k - 1][i];
                byteTables[k][i] = ((c << 8) & kMask24) ^ byteTables[0][c >> 16];
            }
        }
    }
};
constexpr ChunkTables kChunk;

inline uint32_t crcBytes(uint32_t crc, const uint8_t* data, uint32_t length) {
    const auto& t = kChunk.byteTables;
    uint32_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = crc ^ ((uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2]);
        crc = t[2][v >> 16] ^ t[1][(v >> 8) & 0xFF] ^ t[0][v & 0xFF];
    }
    for (; i < length; ++i) crc = ((crc << 8) ^ t[0][((crc >> 16) ^ data[i]) & 0xFF]) & kMask24;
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
    return crcBytes(0, data, length);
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
