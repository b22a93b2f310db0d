#pragma once

#include <cstddef>
#include <cstdint>

// The zlib stream checksum (RFC 1950); the value of no data is 1.
uint32_t adler32Checksum(const uint8_t* data, std::size_t size);
