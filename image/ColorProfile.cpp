/*
 * Works out the smallest PNG colour type and bit depth that keep an RGBA 8 image exactly, then
 * repacks the pixels into that form. computeColorProfile makes one scan of the pixels. It records
 * whether any pixel is coloured, how many bits the grey values need, whether transparency fits one
 * key colour, and which colours are distinct, in order of first appearance. It also enters each
 * counted colour into the caller's ColorTree with its palette index. chooseColorMode turns the
 * profile into a ColorMode, and convertFromRgba8 looks palette indexes up in that same tree, so
 * the tree filled by the first call must be passed to the last.
 */
#include "image/ColorProfile.h"

#include <algorithm>

namespace {

constexpr unsigned kMaxCountedColors = 257;  // one past a full palette is all the choice needs to know
constexpr unsigned kMaxPaletteEntries = 256;
constexpr std::size_t kMaxPixelsForKey = 16;  // for tiny images a tRNS chunk costs more than an alpha channel

// Smallest grey depth whose levels, scaled to 8 bits, include this value: 1 bit gives only 0 and
// 255, 2 bits give the multiples of 85 (0, 85, 170, 255), and 4 bits give the multiples of 17.
unsigned greyBitsNeeded(uint8_t value) {
    if (value == 0 || value == 255) {
        return 1;
    }
    if (value % 85 == 0) {
        return 2;
    }
    if (value % 17 == 0) {
        return 4;
    }
    return 8;
}

// Index depth for a palette of numColors entries: 3 or 4 colours need 2 bits, 5 to 16 need 4, and
// more than 16 need 8.
unsigned paletteBitsFor(unsigned numColors) {
    if (numColors <= 2) {
        return 1;
    }
    if (numColors <= 4) {
        return 2;
    }
    if (numColors <= 16) {
        return 4;
    }
    return 8;
}

// Alpha replaces any key, and an alpha channel is stored at no less than 8 bits, so the sample
// depth rises to 8.
void setAlpha(ColorProfile& profile) {
    profile.alpha = true;
    profile.key = false;
    profile.bits = std::max(profile.bits, 8u);
}

// Appends samples of `depth` bits, most significant bit first, continuing in the last byte.
class SamplePacker {
  public:
    SamplePacker(std::vector<uint8_t>& out, unsigned depth) : out_(out), depth_(depth) {}

    void put(unsigned value) {
        if (depth_ == 8) {
            // At depth 8 every sample is a whole byte, so the byte counter is used instead of bit
            // packing; out_ must already be sized, because both paths index into it rather than
            // append.
            out_[byte_++] = static_cast<uint8_t>(value);
            return;
        }
        for (unsigned bit = depth_; bit-- > 0;) {
            if ((value >> bit) & 1u) {
                // Only sets bits, so out_ must start zeroed: at depth 2, the values 1 and then 2
                // give bits 01 and 10 at the top of byte 0, which makes 0x60.
                out_[bitPosition_ >> 3] |= static_cast<uint8_t>(0x80u >> (bitPosition_ & 7u));
            }
            ++bitPosition_;
        }
    }

  private:
    std::vector<uint8_t>& out_;
    const unsigned depth_;
    std::size_t byte_ = 0;
    std::size_t bitPosition_ = 0;
};

}  // namespace

ColorProfile computeColorProfile(const uint8_t* rgba, std::size_t numPixels, ColorTree& tree) {
    ColorProfile profile;
    bool havePrevious = false;
    uint8_t previous[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < numPixels; ++i) {
        const uint8_t* p = rgba + 4 * i;
        const uint8_t r = p[0], g = p[1], b = p[2], a = p[3];
        // Any pixel with unequal channels marks the image as coloured, which needs 8-bit samples;
        // from then on the grey depth is no longer tracked.
        if (!profile.colored && (r != g || r != b)) {
            profile.colored = true;
            profile.bits = 8;
        }
        if (!profile.colored) {
            profile.bits = std::max(profile.bits, greyBitsNeeded(r));
        }
        const bool keyColor =
            profile.key && r == profile.keyRed && g == profile.keyGreen && b == profile.keyBlue;
        // Alpha 0 or 255 can still be carried by a key, but any other alpha value forces a full
        // alpha channel.
        if (a != 0 && a != 255) {
            setAlpha(profile);
        } else if (a == 0) {
            // The first fully transparent pixel fixes the key colour; a later transparent pixel of
            // another colour cannot share that key, so alpha is needed.
            if (profile.key && !keyColor) {
                setAlpha(profile);
            } else if (!profile.alpha && !profile.key) {
                profile.key = true;
                profile.keyRed = r;
                profile.keyGreen = g;
                profile.keyBlue = b;
            }
        } else if (keyColor) {
            setAlpha(profile);  // an opaque pixel of the key's colour: the key would hide it
        }

        // Runs of one colour are common; skip the tree for them.
        if (havePrevious && std::equal(p, p + 4, previous)) {
            continue;
        }
        std::copy(p, p + 4, previous);
        havePrevious = true;
        // Counting stops at 257, one past a full palette, which is enough to rule out palette
        // mode. Only the first 256 colours go into profile.palette, but the 257th still goes into
        // the tree.
        if (profile.numColors < kMaxCountedColors && tree.find(r, g, b, a) < 0) {
            tree.add(r, g, b, a, static_cast<int>(profile.numColors));
            if (profile.numColors < kMaxPaletteEntries) {
                profile.palette.insert(profile.palette.end(), p, p + 4);
            }
            ++profile.numColors;
        }
    }
    if (profile.key) {
        // Visible pixels seen before the first transparent one may share the key's colour.
        for (std::size_t i = 0; i < numPixels; ++i) {
            const uint8_t* p = rgba + 4 * i;
            if (p[3] != 0 && p[0] == profile.keyRed && p[1] == profile.keyGreen && p[2] == profile.keyBlue) {
                setAlpha(profile);
                break;
            }
        }
    }
    if (profile.key) {
        // Widens the 8-bit key to 16 bits by repeating the byte, so 0xAB becomes 0xABAB and
        // chooseColorMode can mask it down to any depth: 85 becomes 0x5555, which masks to 1 at
        // depth 2 and matches the packed grey sample.
        profile.keyRed *= 257;
        profile.keyGreen *= 257;
        profile.keyBlue *= 257;
    }
    return profile;
}

ColorMode chooseColorMode(ColorProfile profile, std::size_t numPixels) {
    if (profile.key && numPixels <= kMaxPixelsForKey) {
        setAlpha(profile);
    }
    const unsigned n = profile.numColors;
    const unsigned paletteBits = paletteBitsFor(n);
    // A palette needs every colour to fit in 256 entries and at least two pixels per entry, so a
    // 10-pixel image with 6 colours is stored directly.
    bool usePalette = n <= kMaxPaletteEntries && profile.bits <= 8 && numPixels >= 2 * std::size_t{n};
    // For example, an image that is grey and holds only 0 and 255 needs 1 bit either way, so plain
    // grey is chosen.
    if (!profile.colored && profile.bits <= paletteBits) {
        usePalette = false;  // grey samples are as small as palette indexes and need no PLTE
    }

    ColorMode mode;
    if (usePalette) {
        mode.colorType = PngColorType::Palette;
        mode.bitDepth = paletteBits;
        // Entries keep their order of first appearance, which matches the indexes stored in the
        // tree.
        mode.palette.assign(profile.palette.begin(), profile.palette.begin() + 4 * std::size_t{n});
        return mode;
    }
    mode.bitDepth = profile.bits;
    if (profile.alpha) {
        mode.colorType = profile.colored ? PngColorType::Rgba : PngColorType::GreyAlpha;
    } else {
        mode.colorType = profile.colored ? PngColorType::Rgb : PngColorType::Grey;
    }
    if (profile.key && !profile.alpha) {
        // The key values are the widened 16-bit samples, and their low bitDepth bits equal the
        // sample as packed at that depth: 255 masks to 1 at depth 1.
        const unsigned mask = (1u << mode.bitDepth) - 1u;
        mode.keyDefined = true;
        mode.keyRed = profile.keyRed & mask;
        mode.keyGreen = profile.keyGreen & mask;
        mode.keyBlue = profile.keyBlue & mask;
    }
    return mode;
}

void convertFromRgba8(std::vector<uint8_t>& out, const uint8_t* rgba, std::size_t numPixels,
                      const ColorMode& mode, const ColorTree& tree) {
    const std::size_t bpp = bitsPerPixel(mode);
    // Zero-filled because SamplePacker only ever sets bits; 10 pixels at 1 bit take 2 bytes.
    out.assign((numPixels * bpp + 7) / 8, 0);
    if (isRgba8(mode)) {
        std::copy(rgba, rgba + 4 * numPixels, out.begin());
        return;
    }
    // Only grey and palette samples go below 8 bits; chooseColorMode gives the other types depth
    // 8.
    SamplePacker packer(out, mode.colorType == PngColorType::Grey || mode.colorType == PngColorType::Palette
                                 ? mode.bitDepth
                                 : 8);
    for (std::size_t i = 0; i < numPixels; ++i) {
        const uint8_t* p = rgba + 4 * i;
        switch (mode.colorType) {
            case PngColorType::Rgb:
                packer.put(p[0]);
                packer.put(p[1]);
                packer.put(p[2]);
                break;
            case PngColorType::GreyAlpha:
                packer.put(p[0]);
                packer.put(p[3]);
                break;
            case PngColorType::Grey:
                // Keeps the top bitDepth bits: at depth 2, 170 >> 6 gives 2.
                packer.put(p[0] >> (8 - mode.bitDepth));
                break;
            case PngColorType::Palette:
                // Each pixel's index is the one computeColorProfile gave its colour in the tree.
                packer.put(static_cast<unsigned>(tree.find(p[0], p[1], p[2], p[3])));
                break;
            case PngColorType::Rgba:
                packer.put(p[0]);
                packer.put(p[1]);
                packer.put(p[2]);
                packer.put(p[3]);
                break;
        }
    }
}
