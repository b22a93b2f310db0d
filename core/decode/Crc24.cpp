#include "core/decode/Crc24.h"

namespace {
constexpr uint32_t kGenerator = 0xFFF409;
constexpr uint32_t kMask24 = 0xFFFFFF;

inline void ensureTable() {
    if (modesCrcTable[1] != kGenerator) modesCrcInit();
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
    ensureTable();
    uint32_t crc = 0;
    for (uint32_t i = 0; i < length; ++i) {
        crc = ((crc << 8) ^ modesCrcTable[((crc >> 16) ^ data[i]) & 0xFF]) & kMask24;
    }
    return crc;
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
