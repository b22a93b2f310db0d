/*
 * Builds the filtered scanlines that go into a PNG's zlib stream. pngPrepareScanlines first gives
 * each row of sub-byte pixels its own whole bytes. pngFilterImage then writes each row after a
 * filter-type byte. Palette and low-depth images are left unfiltered; other rows take whichever of
 * the five filters applied by pngFilterScanline scores lowest in filterCost. Filters predict from
 * the unfiltered input rows, not from filtered output.
 */
#include "image/PngFilter.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

constexpr unsigned kNumFilterTypes = 5;

uint8_t paethPredictor(int left, int above, int upperLeft) {
    // Ties go to left, then above, as PNG requires: left 10, above 20 and upper-left 15 give
    // estimate 15 and distances 5, 5 and 0, so upper-left wins.
    const int estimate = left + above - upperLeft;
    const int distanceLeft = std::abs(estimate - left);
    const int distanceAbove = std::abs(estimate - above);
    const int distanceUpperLeft = std::abs(estimate - upperLeft);
    if (distanceLeft <= distanceAbove && distanceLeft <= distanceUpperLeft) {
        return static_cast<uint8_t>(left);
    }
    if (distanceAbove <= distanceUpperLeft) {
        return static_cast<uint8_t>(above);
    }
    return static_cast<uint8_t>(upperLeft);
}

// Small signed residues cost little: bytes near 0 and near 256 both count as small.
std::size_t filterCost(const uint8_t* line, std::size_t length, PngFilterType type) {
    std::size_t sum = 0;
    // Unfiltered bytes are not residues, so they count at face value.
    if (type == PngFilterType::None) {
        for (std::size_t i = 0; i < length; ++i) {
            sum += line[i];
        }
        return sum;
    }
    for (std::size_t i = 0; i < length; ++i) {
        // Residues fold around 128: byte 3 costs 3, and byte 250, a residue of -6, costs 5.
        sum += line[i] < 128 ? line[i] : 255 - line[i];
    }
    return sum;
}

}  // namespace

std::size_t pngLineBytes(unsigned width, const ColorMode& mode) {
    // Rounded up to whole bytes: 3 pixels at 2 bits take 6 bits, so 1 byte.
    return (std::size_t{width} * bitsPerPixel(mode) + 7) / 8;
}

void pngFilterScanline(uint8_t* out, const uint8_t* scanline, const uint8_t* previous, std::size_t length,
                       std::size_t byteWidth, PngFilterType type) {
    // The first byteWidth bytes have no left neighbour and predict from 0; lead also keeps lines
    // shorter than one pixel in bounds.
    const std::size_t lead = std::min(byteWidth, length);  // bytes with nothing to their left
    switch (type) {
        case PngFilterType::None:
            std::copy(scanline, scanline + length, out);
            break;
        case PngFilterType::Sub:
            std::copy(scanline, scanline + lead, out);
            for (std::size_t i = lead; i < length; ++i) {
                out[i] = static_cast<uint8_t>(scanline[i] - scanline[i - byteWidth]);
            }
            break;
        case PngFilterType::Up:
            for (std::size_t i = 0; i < length; ++i) {
                // The first line has no previous line, so it predicts from zeros and Up equals
                // None there.
                out[i] = static_cast<uint8_t>(scanline[i] - (previous ? previous[i] : 0));
            }
            break;
        case PngFilterType::Average:
            for (std::size_t i = 0; i < length; ++i) {
                const unsigned left = i >= byteWidth ? scanline[i - byteWidth] : 0;
                const unsigned above = previous ? previous[i] : 0;
                // The sum is taken in unsigned before halving, so 200 and 100 average to 150
                // instead of wrapping at 256.
                out[i] = static_cast<uint8_t>(scanline[i] - ((left + above) >> 1));
            }
            break;
        case PngFilterType::Paeth:
            for (std::size_t i = 0; i < length; ++i) {
                const int left = i >= byteWidth ? scanline[i - byteWidth] : 0;
                const int above = previous ? previous[i] : 0;
                const int upperLeft = previous && i >= byteWidth ? previous[i - byteWidth] : 0;
                out[i] = static_cast<uint8_t>(scanline[i] - paethPredictor(left, above, upperLeft));
            }
            break;
    }
}

void pngFilterImage(std::vector<uint8_t>& out, const uint8_t* in, unsigned width, unsigned height,
                    const ColorMode& mode, const PngEncoderSettings& settings) {
    const std::size_t lineBytes = pngLineBytes(width, mode);
    // Bytes per pixel, rounded up to at least one: 1 for sub-byte depths, 8 for RGBA 16.
    const std::size_t byteWidth = (bitsPerPixel(mode) + 7) / 8;
    out.assign((lineBytes + 1) * height, 0);

    // When filterPaletteZero is unset, palette and low-depth images are filtered like the rest.
    const bool unfiltered =
        settings.filterPaletteZero && (mode.colorType == PngColorType::Palette || mode.bitDepth < 8);
    if (unfiltered) {
        for (std::size_t y = 0; y < height; ++y) {
            uint8_t* line = &out[y * (lineBytes + 1)];
            line[0] = static_cast<uint8_t>(PngFilterType::None);
            std::copy(in + y * lineBytes, in + (y + 1) * lineBytes, line + 1);
        }
        return;
    }

    std::array<std::vector<uint8_t>, kNumFilterTypes> attempts;
    for (std::vector<uint8_t>& attempt : attempts) {
        attempt.resize(lineBytes);
    }
    for (std::size_t y = 0; y < height; ++y) {
        const uint8_t* scanline = in + y * lineBytes;
        // previous is the unfiltered input row above, the row a decoder has already rebuilt when
        // it undoes this row's filter.
        const uint8_t* previous = y > 0 ? scanline - lineBytes : nullptr;
        unsigned best = 0;
        std::size_t bestCost = 0;
        for (unsigned type = 0; type < kNumFilterTypes; ++type) {
            const auto filterType = static_cast<PngFilterType>(type);
            pngFilterScanline(attempts[type].data(), scanline, previous, lineBytes, byteWidth, filterType);
            const std::size_t cost = filterCost(attempts[type].data(), lineBytes, filterType);
            // Only a strictly lower cost replaces the best, so ties keep the lower filter number,
            // with None first.
            if (type == 0 || cost < bestCost) {
                best = type;
                bestCost = cost;
            }
        }
        uint8_t* line = &out[y * (lineBytes + 1)];
        line[0] = static_cast<uint8_t>(best);
        std::copy(attempts[best].begin(), attempts[best].end(), line + 1);
    }
}

void pngPrepareScanlines(std::vector<uint8_t>& out, const uint8_t* in, unsigned width, unsigned height,
                         const ColorMode& mode, const PngEncoderSettings& settings) {
    const std::size_t bpp = bitsPerPixel(mode);
    const std::size_t lineBits = std::size_t{width} * bpp;
    // Rows that end on a byte boundary already start each on a whole byte.
    if (bpp >= 8 || lineBits % 8 == 0) {
        pngFilterImage(out, in, width, height, mode, settings);
        return;
    }
    // Lines end inside a byte: give each its own bytes, the unused low bits left 0.
    const std::size_t lineBytes = (lineBits + 7) / 8;
    std::vector<uint8_t> aligned(lineBytes * height, 0);
    for (std::size_t y = 0; y < height; ++y) {
        // Input rows follow each other bit by bit, but output rows start on byte boundaries. E.g.
        // width 3 at 2 bits gives lineBits 6, so the second row reads input bits 6..11 and writes
        // output bits 8..13.
        std::size_t inBit = y * lineBits;
        std::size_t outBit = y * lineBytes * 8;
        for (std::size_t i = 0; i < lineBits; ++i, ++inBit, ++outBit) {
            // Samples are packed from the most significant bit down, so bit k of a row sits at
            // shift 7 - (k & 7) of its byte.
            if ((in[inBit >> 3] >> (7 - (inBit & 7))) & 1u) {
                aligned[outBit >> 3] |= static_cast<uint8_t>(0x80u >> (outBit & 7));
            }
        }
    }
    pngFilterImage(out, aligned.data(), width, height, mode, settings);
}
