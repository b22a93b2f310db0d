#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 of PNG chunks (ISO 3309, reflected polynomial 0xEDB88320).
// crc32Update continues a running value: start from 0, feed the pieces in order.
uint32_t crc32Update(uint32_t crc, const uint8_t* data, std::size_t size);
inline uint32_t crc32Checksum(const uint8_t* data, std::size_t size) {
    return crc32Update(0, data, size);
}
