/*
 * Derives sample layout from a colour mode: channels per pixel, with a palette index counting as
 * one channel, and bits per pixel.
 */
#include "image/PixmintState.h"

unsigned channelsOf(PngColorType colorType) {
    switch (colorType) {
        case PngColorType::Rgb:
            return 3;
        case PngColorType::GreyAlpha:
            return 2;
        case PngColorType::Rgba:
            return 4;
        case PngColorType::Grey:
        case PngColorType::Palette:
            break;
    }
    return 1;
}

unsigned bitsPerPixel(const ColorMode& mode) {
    // E.g. GreyAlpha at 16 bits gives 32.
    return channelsOf(mode.colorType) * mode.bitDepth;
}

bool isRgba8(const ColorMode& mode) {
    return mode.colorType == PngColorType::Rgba && mode.bitDepth == 8 && !mode.keyDefined;
}
