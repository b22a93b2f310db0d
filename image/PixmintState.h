#pragma once

#include <cstdint>
#include <vector>

#include "image/Deflate.h"

enum class PngColorType : uint8_t { Grey = 0, Rgb = 2, Palette = 3, GreyAlpha = 4, Rgba = 6 };

// How pixels are stored: colour type, bits per sample, palette and the transparent colour key.
struct ColorMode {
    PngColorType colorType = PngColorType::Rgba;
    unsigned bitDepth = 8;
    std::vector<uint8_t> palette;  // RGBA, four bytes per entry, at most 256 entries
    bool keyDefined = false;       // pixels of exactly this colour are fully transparent
    unsigned keyRed = 0;           // key components as 16-bit sample values
    unsigned keyGreen = 0;
    unsigned keyBlue = 0;

    std::size_t paletteSize() const { return palette.size() / 4; }
};

unsigned channelsOf(PngColorType colorType);
unsigned bitsPerPixel(const ColorMode& mode);
bool isRgba8(const ColorMode& mode);

struct PngInfo {
    unsigned compressionMethod = 0;
    unsigned filterMethod = 0;
    unsigned interlaceMethod = 0;  // no Adam7
    ColorMode color;               // set by the encoder to its choice
};

// The colour type and bit depth are always chosen from the image (the smallest lossless ones), and
// lines are filtered by the minimum-sum rule.
struct PngEncoderSettings {
    DeflateSettings zlibSettings;
    bool filterPaletteZero = true;  // palette and low-depth images are not filtered
};

// Everything one encoding needs; made fresh for each image.
struct PixmintState {
    ColorMode infoRaw;  // the input: RGBA, 8 bits per sample
    PngInfo infoPng;
    PngEncoderSettings encoder;
};
