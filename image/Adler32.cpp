/*
 * Computes the Adler-32 checksum: a starts at 1 and sums the bytes, b sums each new a, and both
 * are taken modulo 65521, so empty input returns 1.
 */
#include "image/Adler32.h"

#include <algorithm>

namespace {

constexpr uint32_t kModulus = 65521;                 // largest prime below 2^16
constexpr std::size_t kMaxBytesBeforeReduce = 5552;  // the most bytes whose sums cannot overflow 32 bits

}  // namespace

uint32_t adler32Checksum(const uint8_t* data, std::size_t size) {
    uint32_t a = 1;
    uint32_t b = 0;
    while (size > 0) {
        const std::size_t chunk = std::min(size, kMaxBytesBeforeReduce);
        for (std::size_t i = 0; i < chunk; ++i) {
            a += data[i];
            b += a;
        }
        a %= kModulus;
        b %= kModulus;
        data += chunk;
        size -= chunk;
    }
    // b fills the high 16 bits and a fills the low 16.
    return (b << 16) | a;
}
