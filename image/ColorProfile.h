#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/ColorTree.h"
#include "image/PixmintState.h"

// What an RGBA 8 image needs to be stored without loss.
struct ColorProfile {
    bool colored = false;  // some pixel is not grey
    bool key = false;      // every transparent pixel has one colour that no visible pixel has
    unsigned keyRed = 0;   // 16-bit sample values once the profile is complete
    unsigned keyGreen = 0;
    unsigned keyBlue = 0;
    bool alpha = false;            // partial transparency, or transparency a key cannot express
    unsigned numColors = 0;        // distinct RGBA values, counted up to 257
    std::vector<uint8_t> palette;  // the first 256 distinct values in order of appearance, RGBA
    unsigned bits = 1;             // bits per sample needed
};

// One pass over the pixels (and a second one when a key is held). The tree gets every counted colour
// with its palette index, for the palette conversion.
ColorProfile computeColorProfile(const uint8_t* rgba, std::size_t numPixels, ColorTree& tree);

// The smallest colour type and bit depth that hold the profiled image without loss.
ColorMode chooseColorMode(ColorProfile profile, std::size_t numPixels);

// Converts RGBA 8 pixels to mode, samples below 8 bits packed continuously, most significant bit first.
// tree must hold the palette's colours (from computeColorProfile). out gets (numPixels * bpp + 7) / 8 bytes.
void convertFromRgba8(std::vector<uint8_t>& out, const uint8_t* rgba, std::size_t numPixels,
                      const ColorMode& mode, const ColorTree& tree);
