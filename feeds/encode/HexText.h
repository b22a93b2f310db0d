#pragma once

#include <cstddef>
#include <cstdint>

// Upper-case, two digits per byte; writes 2 * count characters and returns the end.
inline char* writeHex(char* out, const uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < count; ++i) {
        *out++ = kDigits[bytes[i] >> 4];
        *out++ = kDigits[bytes[i] & 0x0F];
    }
    return out;
}
