#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Pixels of an uncompressed 24- or 32-bit BMP as top-down RGBA 8.
struct BmpImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

// False (and image untouched) for anything but a complete bottom-up 24- or 32-bit BMP of at least one
// pixel. Only the low 16 bits of the width, height and pixel-data offset are read.
bool readBmpPixels(const uint8_t* data, std::size_t size, BmpImage& image);
