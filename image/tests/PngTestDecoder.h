#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A PNG reader for tests, independent of the encoder: chunk CRCs checked with zlib's crc32, the image data
// inflated by zlib, unfiltered, and expanded to RGBA 8.
struct DecodedPng {
    bool ok = false;
    std::string error;
    uint32_t width = 0;
    uint32_t height = 0;
    unsigned bitDepth = 0;
    unsigned colorType = 0;
    std::vector<std::string> chunkTypes;  // in file order
    std::vector<uint8_t> palette;         // PLTE bytes
    std::vector<uint8_t> transparency;    // tRNS bytes
    std::vector<uint8_t> inflated;        // filtered scanlines with their filter-type bytes
    std::vector<uint8_t> rgba;
};

DecodedPng decodePngForTest(const std::vector<uint8_t>& png);

// Inflates a zlib stream with zlib; ok is false on any zlib error or trailing garbage.
bool inflateZlibForTest(const std::vector<uint8_t>& stream, std::vector<uint8_t>& out);
