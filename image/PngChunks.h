#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/PixmintState.h"

// Appends one chunk: length, type, data and the CRC-32 of type and data, all big-endian.
// Returns 0, or 77 when the data is too long for a chunk.
unsigned pngAddChunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, std::size_t length);

unsigned pngAddIhdrChunk(std::vector<uint8_t>& out, unsigned width, unsigned height, const ColorMode& mode,
                         const PngInfo& info);
// The palette's RGB triples.
unsigned pngAddPlteChunk(std::vector<uint8_t>& out, const ColorMode& mode);
// Palette alphas up to the last entry that is not opaque, or the colour key; nothing when neither applies.
unsigned pngAddTrnsChunk(std::vector<uint8_t>& out, const ColorMode& mode);
