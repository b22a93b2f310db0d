#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/PixmintState.h"

enum class PngFilterType : uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// Turns converted pixels (packed continuously) into the filtered scanlines that IDAT compresses:
// lines are byte-aligned with zero padding bits, each preceded by its filter-type byte.
void pngPrepareScanlines(std::vector<uint8_t>& out, const uint8_t* in, unsigned width, unsigned height,
                         const ColorMode& mode, const PngEncoderSettings& settings);

// Filters byte-aligned lines; palette and low-depth images keep filter type 0 on every line, others take,
// per line, the type with the smallest cost (ties go to the lower type).
void pngFilterImage(std::vector<uint8_t>& out, const uint8_t* in, unsigned width, unsigned height,
                    const ColorMode& mode, const PngEncoderSettings& settings);

// Applies one filter type to a line of length bytes. previous is null for the first line.
void pngFilterScanline(uint8_t* out, const uint8_t* scanline, const uint8_t* previous, std::size_t length,
                       std::size_t byteWidth, PngFilterType type);

// Bytes of one scanline without its filter-type byte.
std::size_t pngLineBytes(unsigned width, const ColorMode& mode);
