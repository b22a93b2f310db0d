/*
 * Encodes pixel buffers built from per-pixel lambdas and reads them back with the separate test
 * decoder, which reports chunk order, colour type, depth, PLTE and tRNS bytes, the inflated
 * filtered lines and RGBA 8 pixels. makeImage turns a PixelAt into a row-major RGBA buffer. encode
 * runs pngEncode on a fresh state and can hand back the colour mode left in it. Each test then
 * compares the decoded result with expected values or with the source pixels.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "PngTestDecoder.h"
#include "image/PngEncoder.h"
#include "image/PngErrors.h"

namespace {

struct Rgba {
    uint8_t r, g, b, a;
};

using PixelAt = std::function<Rgba(unsigned x, unsigned y)>;

// Row by row, y outer, so pixel (x, y) starts at byte (y*width + x)*4.
std::vector<uint8_t> makeImage(unsigned width, unsigned height, const PixelAt& pixel) {
    std::vector<uint8_t> image;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            const Rgba p = pixel(x, y);
            image.insert(image.end(), {p.r, p.g, p.b, p.a});
        }
    }
    return image;
}

std::vector<uint8_t> encode(const std::vector<uint8_t>& image, unsigned width, unsigned height,
                            ColorMode* chosen = nullptr) {
    // A fresh state per call, so no setting carries over from an earlier encode.
    PixmintState state;
    std::vector<uint8_t> png;
    // EXPECT rather than ASSERT: a failed encode still returns its bytes, and the decoder's error
    // then names the case.
    EXPECT_EQ(pngEncode(png, image.data(), width, height, state), 0u);
    if (chosen) *chosen = state.infoPng.color;
    return png;
}

Rgba grey(uint8_t v, uint8_t a = 255) {
    return {v, v, v, a};
}

// A colour for index i, distinct for every i below 2^16.
Rgba distinct(unsigned i, uint8_t a = 255) {
    // For example, i = 300 gives {44, 1, 77}; because blue is always 77, no result equals a key
    // colour such as {1, 2, 3}.
    return {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 77, a};
}

// The expected colour type, bit depth, PLTE entry count (three bytes each) and tRNS byte count for
// one image.
struct ChoiceCase {
    std::string name;
    unsigned width, height;
    PixelAt pixel;
    unsigned colorType, bitDepth;
    std::size_t paletteEntries;
    std::size_t transparencyBytes;
};

}  // namespace

TEST(PngEncoderTest, ChoosesTheSmallestLosslessColourTypeAndDecodesToTheSamePixels) {
    const std::vector<ChoiceCase> cases = {
        {"opaque black", 4, 4, [](unsigned, unsigned) { return grey(0); }, 0, 1, 0, 0},
        {"opaque white", 4, 4, [](unsigned, unsigned) { return grey(255); }, 0, 1, 0, 0},
        {"one other colour, two pixels", 2, 1,
         [](unsigned, unsigned) {
             return Rgba{10, 200, 30, 255};
         },
         3, 1, 1, 0},
        {"one grey pixel: too few for a palette", 1, 1, [](unsigned, unsigned) { return grey(100); }, 0, 8, 0,
         0},
        {"black and white only", 8, 8, [](unsigned x, unsigned y) { return grey((x + y) % 2 ? 255 : 0); }, 0,
         1, 0, 0},
        {"greys at multiples of 85", 8, 8, [](unsigned x, unsigned) { return grey(85 * (x % 4)); }, 0, 2, 0,
         0},
        {"greys at multiples of 17", 16, 4, [](unsigned x, unsigned) { return grey(17 * x); }, 0, 4, 0, 0},
        {"12 colours and a coloured pixel", 20, 16,
         [](unsigned x, unsigned y) {
             // Greys 20*k for k from 0 to 10 plus one red pixel make 12 colours, which fits within
             // 16, so a 4-bit palette of 12 entries is expected.
             return x == 3 && y == 3 ? Rgba{200, 10, 10, 255} : grey(20 * ((x + y) % 11));
         },
         3, 4, 12, 0},
        {"16 greys, one transparent, 16 pixels", 4, 4,
         [](unsigned x, unsigned y) {
             // Greys run from 1 to 226 with (0,0) transparent; the 20-grey variant below expects
             // grey with a 2-byte key instead of grey-alpha.
             return grey(static_cast<uint8_t>(y * 4 + x) * 15 + 1, y == 0 && x == 0 ? 0 : 255);
         },
         4, 8, 0, 0},
        {"20 greys, one transparent, 20 pixels", 5, 4,
         [](unsigned x, unsigned y) {
             // (2,2) holds 12*12 + 1 = 145, the only pixel of that grey, so one 16-bit grey key
             // covers exactly the transparent pixel.
             return grey(static_cast<uint8_t>(y * 5 + x) * 12 + 1, y == 2 && x == 2 ? 0 : 255);
         },
         0, 8, 0, 2},
        {"300 colours with partial alpha", 30, 10,
         [](unsigned x, unsigned y) { return distinct(y * 30 + x, static_cast<uint8_t>(x * 8)); }, 6, 8, 0,
         0},
        {"300 opaque colours", 30, 10, [](unsigned x, unsigned y) { return distinct(y * 30 + x); }, 2, 8, 0,
         0},
        {"300 colours and a transparent key", 30, 10,
         [](unsigned x, unsigned y) {
             // The ten key pixels share {1, 2, 3}, and every opaque pixel has blue 77, so RGB with
             // a 6-byte key loses nothing.
             return x < 5 && y < 2 ? Rgba{1, 2, 3, 0} : distinct(y * 30 + x + 1000);
         },
         2, 8, 0, 6},
        {"key colour also shown opaque first", 30, 10,
         [](unsigned x, unsigned y) {
             // {1, 2, 3} appears both opaque and transparent, so no key can tell them apart and
             // RGBA is expected.
             if (y == 0 && x == 0) return Rgba{1, 2, 3, 255};
             if (y == 5) return Rgba{1, 2, 3, 0};
             return distinct(y * 30 + x + 1000);
         },
         6, 8, 0, 0},
        {"transparent pixels of two colours", 30, 10,
         [](unsigned x, unsigned y) {
             return y == 0 ? Rgba{static_cast<uint8_t>(x % 2), 0, 0, 0} : distinct(y * 30 + x);
         },
         6, 8, 0, 0},
        {"few grey-alpha colours become a palette", 4, 4,
         [](unsigned x, unsigned) { return x % 2 ? grey(50) : grey(100, 128); }, 3, 1, 2, 1},
        {"300 greys with alpha", 20, 15,
         [](unsigned x, unsigned y) {
             // 300 distinct grey-alpha pairs exceed a palette's 256 entries. In the two-colour
             // case above, the half-transparent grey comes first at x 0, so a single tRNS byte,
             // for entry 0, is expected.
             return grey(static_cast<uint8_t>(x * 13), static_cast<uint8_t>(y * 17));
         },
         4, 8, 0, 0},
    };
    for (const ChoiceCase& c : cases) {
        const std::vector<uint8_t> image = makeImage(c.width, c.height, c.pixel);
        ColorMode chosen;
        const DecodedPng png = decodePngForTest(encode(image, c.width, c.height, &chosen));
        ASSERT_TRUE(png.ok) << c.name << ": " << png.error;
        EXPECT_EQ(png.colorType, c.colorType) << c.name;
        EXPECT_EQ(png.bitDepth, c.bitDepth) << c.name;
        EXPECT_EQ(png.palette.size(), 3 * c.paletteEntries) << c.name;
        EXPECT_EQ(png.transparency.size(), c.transparencyBytes) << c.name;
        EXPECT_EQ(static_cast<unsigned>(chosen.colorType), c.colorType) << c.name;
        EXPECT_EQ(png.width, c.width) << c.name;
        EXPECT_EQ(png.height, c.height) << c.name;
        // The comparison includes alpha and the colour under zero alpha, so a chosen key or
        // palette must keep both.
        EXPECT_EQ(png.rgba, image) << c.name;
    }
}

TEST(PngEncoderTest, ChunksComeInOrderWithOneImageDataChunk) {
    // (x + y) % 3 == 0 gives transparent black, so pixel (0,0) comes first and takes palette entry
    // 0.
    const std::vector<uint8_t> image = makeImage(8, 8, [](unsigned x, unsigned y) {
        return (x + y) % 3 ? Rgba{200, 0, 0, 255} : Rgba{0, 0, 0, 0};
    });
    const DecodedPng png = decodePngForTest(encode(image, 8, 8));
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.chunkTypes, (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
    // Entries in order of first appearance: the transparent one first; only its alpha is stored.
    EXPECT_EQ(png.palette, (std::vector<uint8_t>{0, 0, 0, 200, 0, 0}));
    EXPECT_EQ(png.transparency, (std::vector<uint8_t>{0}));
}

TEST(PngEncoderTest, LowDepthLinesEndWithZeroPaddingBits) {
    // Three pixels at one bit: one byte per line, its five low bits unused.
    const std::vector<uint8_t> image =
        makeImage(3, 2, [](unsigned x, unsigned y) { return grey(y == 0 || x == 1 ? 255 : 0); });
    const DecodedPng png = decodePngForTest(encode(image, 3, 2));
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.bitDepth, 1u);
    // Row 0 is 1,1,1 packed from the high bit, giving 0xE0; row 1 is 0,1,0, giving 0x40; each
    // follows a filter-type byte of 0.
    EXPECT_EQ(png.inflated, (std::vector<uint8_t>{0, 0xE0, 0, 0x40}));
    EXPECT_EQ(png.rgba, image);
}

TEST(PngEncoderTest, FilterTiesGoToTheLowerType) {
    // Line 0 is all zero: every filter costs nothing, so None. Line 2 repeats line 1: Up and Paeth both
    // give zeros, so Up.
    const std::vector<uint8_t> image = makeImage(300, 3, [](unsigned x, unsigned y) {
        // distinct(x*3) gives 300 colours, too many for a palette, and the black of row 0 adds one
        // more.
        return y == 0 ? Rgba{0, 0, 0, 255} : distinct(x * 3);
    });
    const DecodedPng png = decodePngForTest(encode(image, 300, 3));
    ASSERT_TRUE(png.ok) << png.error;
    ASSERT_EQ(png.colorType, 2u);
    const std::size_t stride = 300 * 3 + 1;
    EXPECT_EQ(png.inflated[0], 0);
    EXPECT_EQ(png.inflated[2 * stride], 2);
    EXPECT_EQ(png.rgba, image);
}

TEST(PngEncoderTest, RandomImagesOfEveryKindDecodeToTheirPixels) {
    std::mt19937 random(2024);
    for (int round = 0; round < 120; ++round) {
        const unsigned width = 1 + random() % 40;
        const unsigned height = 1 + random() % 40;
        // round % 6 cycles through six kinds, 20 times each: black and white, greys at steps of
        // 17, greys with about one in eight transparent, opaque RGB, RGB with random alpha, and a
        // transparent {5, 6, 7} among opaque colours.
        const unsigned kind = round % 6;
        // Candidates may repeat, so the real colour count is at most this.
        const unsigned colours = 1 + random() % 300;
        std::vector<Rgba> choices;
        for (unsigned i = 0; i < colours; ++i) {
            const uint8_t v = static_cast<uint8_t>(random());
            switch (kind) {
                case 0:
                    choices.push_back(grey(static_cast<uint8_t>(v % 2 ? 255 : 0)));
                    break;
                case 1:
                    choices.push_back(grey(static_cast<uint8_t>(17 * (v % 16))));
                    break;
                case 2:
                    choices.push_back(grey(v, random() % 8 == 0 ? 0 : 255));
                    break;
                case 3:
                    choices.push_back(
                        {v, static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), 255});
                    break;
                case 4:
                    choices.push_back({v, static_cast<uint8_t>(random()), 9, static_cast<uint8_t>(random())});
                    break;
                default:
                    choices.push_back(random() % 4 == 0 ? Rgba{5, 6, 7, 0} : Rgba{v, 1, 2, 255});
                    break;
            }
        }
        const std::vector<uint8_t> image =
            makeImage(width, height, [&](unsigned, unsigned) { return choices[random() % choices.size()]; });
        const DecodedPng png = decodePngForTest(encode(image, width, height));
        ASSERT_TRUE(png.ok) << round << ": " << png.error;
        EXPECT_EQ(png.rgba, image) << "round " << round << " type " << png.colorType << " depth "
                                   << png.bitDepth;
    }
}

TEST(PngEncoderTest, PngcheckAcceptsEveryColourType) {
    // The test is skipped, not failed, when the shell cannot find pngcheck.
    if (std::system("command -v pngcheck > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "pngcheck is not installed";
    }
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("skyloom-png-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Sample {
        std::string name;
        unsigned width, height;
        PixelAt pixel;
    };
    const std::vector<Sample> images = {
        {"grey1", 37, 23, [](unsigned x, unsigned) { return grey(x % 2 ? 255 : 0); }},
        {"palette", 37, 23,
         [](unsigned x, unsigned) {
             return Rgba{static_cast<uint8_t>(x % 5 * 40), 9, 9, 255};
         }},
        {"greykey", 5, 4,
         [](unsigned x, unsigned y) {
             return grey(static_cast<uint8_t>(y * 5 + x) * 12 + 1, x == 2 && y == 2 ? 0 : 255);
         }},
        {"rgbkey", 37, 23,
         [](unsigned x, unsigned y) {
             return x == 0 ? Rgba{1, 2, 3, 0} : distinct(x * 40 + y);
         }},
        {"greyalpha", 37, 23,
         [](unsigned x, unsigned y) {
             return grey(static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 11));
         }},
        {"rgba", 37, 23,
         [](unsigned x, unsigned y) { return distinct(x * 40 + y, static_cast<uint8_t>(x + y)); }},
    };
    for (const Sample& sample : images) {
        const std::vector<uint8_t> png =
            encode(makeImage(sample.width, sample.height, sample.pixel), sample.width, sample.height);
        const std::filesystem::path file = dir / (sample.name + ".png");
        // The temporary stream is closed at the end of this statement, before pngcheck reads the
        // file.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
        const std::string command = "pngcheck -q '" + file.string() + "' > /dev/null 2>&1";
        // Only pngcheck's exit status is checked; the colour type chosen for each sample is not
        // asserted.
        EXPECT_EQ(std::system(command.c_str()), 0) << sample.name;
    }
    std::filesystem::remove_all(dir);
}

TEST(PngEncoderTest, ImpossibleSizesReportOverflowWithoutReadingTheImage) {
    PixmintState state;
    std::vector<uint8_t> png;
    const uint8_t pixel[4] = {0, 0, 0, 255};
    // An image of 2^32 - 1 by 2^32 - 1 pixels overflows the RGBA size. The buffer holds one pixel,
    // so the call stays within it only if the check fails before any pixel is read.
    EXPECT_EQ(pngEncode(png, pixel, 0xFFFFFFFFu, 0xFFFFFFFFu, state), kPngErrorSizeOverflow);
    EXPECT_STREQ(pngErrorText(kPngErrorSizeOverflow), "integer overflow in buffer size");
    EXPECT_STREQ(pngErrorText(kPngErrorAllocationFailed), "memory allocation failed");
}

TEST(PngEncoderTest, ValidColourTypeAndDepthPairs) {
    // Depths 3 and 32 are never legal, so each type gets failing checks as well as passing ones.
    const std::pair<PngColorType, std::vector<unsigned>> valid[] = {{PngColorType::Grey, {1, 2, 4, 8, 16}},
                                                                    {PngColorType::Palette, {1, 2, 4, 8}},
                                                                    {PngColorType::Rgb, {8, 16}},
                                                                    {PngColorType::GreyAlpha, {8, 16}},
                                                                    {PngColorType::Rgba, {8, 16}}};
    for (const auto& [type, depths] : valid) {
        for (unsigned depth : {1u, 2u, 3u, 4u, 8u, 16u, 32u}) {
            const bool expected = std::find(depths.begin(), depths.end(), depth) != depths.end();
            EXPECT_EQ(pngCheckColorValidity(type, depth), expected) << static_cast<int>(type) << "/" << depth;
        }
    }
}
