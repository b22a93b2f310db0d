/*
 * Tests convertBmpToPng from file to decoded pixels. makeBmp builds BMP bytes in memory, and the
 * fixture writes them into a temporary directory made for each test and removed after it. convert
 * runs the conversion on that file and decodes the PNG with decodePngForTest, so each test can
 * compare RGBA bytes, dimensions, color type and bit depth. The rejection test checks that every
 * bad input returns false and leaves the output buffer empty.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "PngTestDecoder.h"
#include "image/BmpReader.h"
#include "image/BmpToPng.h"

namespace {

// Little-endian, low byte first; bits of value above the low 16 are dropped.
void put16(std::vector<uint8_t>& out, std::size_t offset, uint32_t value) {
    out[offset] = static_cast<uint8_t>(value);
    out[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// Writes the low half at offset and the high half two bytes later, which gives the 32-bit
// little-endian layout BMP headers use.
void put32(std::vector<uint8_t>& out, std::size_t offset, uint32_t value) {
    put16(out, offset, value & 0xFFFF);
    put16(out, offset + 2, value >> 16);
}

// A bottom-up BMP with a BITMAPINFOHEADER; pixelBytes(x, y) gives the stored bytes of the pixel at
// file row y (0 = bottom). Row padding bytes are 0xEE so that reading them shows.
std::vector<uint8_t> makeBmp(uint32_t width, uint32_t height, unsigned bits,
                             const std::function<std::vector<uint8_t>(unsigned, unsigned)>& pixelBytes) {
    // Rounds each row up to a multiple of 4 bytes: width 3 at 24 bits is 9 bytes, stored as 12.
    // Only whole-byte depths work here, since bits / 8 drops any fraction.
    const std::size_t rowSize = (width * (bits / 8) + 3) / 4 * 4;
    std::vector<uint8_t> bmp(54, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    // Header fields: 2 is the file size, 10 the pixel data offset, 14 the info header size, 18 and
    // 22 width and height, 26 the plane count and 28 bits per pixel.
    put32(bmp, 2, static_cast<uint32_t>(54 + rowSize * height));
    put32(bmp, 10, 54);
    put32(bmp, 14, 40);
    put32(bmp, 18, width);
    put32(bmp, 22, height);
    put16(bmp, 26, 1);
    put16(bmp, 28, bits);
    // Rows are appended in file order, so pixelBytes sees y = 0 for the first stored row, which is
    // the bottom of the image.
    for (unsigned y = 0; y < height; ++y) {
        std::vector<uint8_t> row;
        for (unsigned x = 0; x < width; ++x) {
            const std::vector<uint8_t> p = pixelBytes(x, y);
            row.insert(row.end(), p.begin(), p.end());
        }
        row.resize(rowSize, 0xEE);
        bmp.insert(bmp.end(), row.begin(), row.end());
    }
    return bmp;
}

class BmpToPngTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep concurrent test processes and separate tests from
        // sharing files.
        dir_ = std::filesystem::temp_directory_path() /
               ("skyloom-bmp-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The ofstream is a temporary, so it is flushed and closed at the end of this statement,
    // before the caller reads the path.
    std::string write(const std::string& name, const std::vector<uint8_t>& content) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()), content.size());
        return path;
    }

    // EXPECT failures do not stop the test, so the decoded result is returned even when conversion
    // or decoding failed.
    DecodedPng convert(const std::vector<uint8_t>& bmp) {
        std::vector<uint8_t> png;
        EXPECT_TRUE(convertBmpToPng(write("image.bmp", bmp), png));
        DecodedPng decoded = decodePngForTest(png);
        EXPECT_TRUE(decoded.ok) << decoded.error;
        return decoded;
    }

    std::filesystem::path dir_;
};

}  // namespace

TEST_F(BmpToPngTest, TwentyFourBitRowsArePaddedAndStoredBottomUp) {
    // 3 pixels of 3 bytes: rows of 12 bytes with 3 padding bytes. File row 1 is the top of the image.
    const std::vector<uint8_t> bmp = makeBmp(3, 2, 24, [](unsigned x, unsigned y) {
        return std::vector<uint8_t>{static_cast<uint8_t>(10 * x), static_cast<uint8_t>(100 + y),
                                    200};  // B, G, R
    });
    const DecodedPng png = convert(bmp);
    EXPECT_EQ(png.width, 3u);
    EXPECT_EQ(png.height, 2u);
    // The first PNG row is file row 1 (G = 101). Pixel x = 1 there is stored as B 10, G 101, R 200
    // and decodes to 200, 101, 10, 255: channels swap to RGB and 24-bit pixels get alpha 255.
    const std::vector<uint8_t> expected = {200, 101, 0, 255, 200, 101, 10, 255, 200, 101, 20, 255,
                                           200, 100, 0, 255, 200, 100, 10, 255, 200, 100, 20, 255};
    EXPECT_EQ(png.rgba, expected);
}

TEST_F(BmpToPngTest, ThirtyTwoBitPixelsAreReadAsAlphaBlueGreenRed) {
    const std::vector<uint8_t> bmp = makeBmp(2, 1, 32, [](unsigned, unsigned) {
        return std::vector<uint8_t>{0x80, 0x10, 0x20, 0x30};
    });
    const DecodedPng png = convert(bmp);
    // Stored bytes 0x80, 0x10, 0x20, 0x30 are taken as alpha, blue, green, red, which gives RGBA
    // 0x30, 0x20, 0x10, 0x80.
    EXPECT_EQ(png.rgba, (std::vector<uint8_t>{0x30, 0x20, 0x10, 0x80, 0x30, 0x20, 0x10, 0x80}));
}

TEST_F(BmpToPngTest, SilhouetteConvertsToTheExactPixels) {
    // A dark aircraft shape on white, with grey edges, in an odd width that needs padding.
    const unsigned width = 61, height = 23;
    // Coordinates here are top-down, with y = 11 the centre line of the fuselage.
    auto inside = [](int x, int y) {
        const bool fuselage = y >= 10 && y <= 12 && x >= 4 && x <= 56;
        const bool wing = x >= 25 && x <= 33 && std::abs(y - 11) <= (33 - x) + 2;
        const bool tail = x >= 50 && x <= 55 && std::abs(y - 11) <= 5;
        return fuselage || wing || tail;
    };
    const std::vector<uint8_t> bmp = makeBmp(width, height, 24, [&](unsigned x, unsigned y) {
        // Flips the file row into top-down coordinates. A pixel is 40 inside the shape, 160 when
        // its right neighbour is inside, and 255 otherwise.
        const int row = static_cast<int>(height - 1 - y);
        const uint8_t v =
            inside(static_cast<int>(x), row) ? 40 : (inside(static_cast<int>(x) + 1, row) ? 160 : 255);
        return std::vector<uint8_t>{v, v, v};
    });
    BmpImage image;
    // The BMP reader's own output is the reference that the decoded PNG pixels must equal.
    ASSERT_TRUE(readBmpPixels(bmp.data(), bmp.size(), image));
    const DecodedPng png = convert(bmp);
    EXPECT_EQ(png.rgba, image.rgba);
    // Three greys that need 8 bits each: a palette of three at 2 bits is smaller.
    EXPECT_EQ(png.colorType, 3u);
    EXPECT_EQ(png.bitDepth, 2u);
}

TEST_F(BmpToPngTest, OnlyTheLowSixteenBitsOfTheWidthCount) {
    // 70000 = 65536 + 4464.
    std::vector<uint8_t> bmp = makeBmp(4464, 1, 24, [](unsigned x, unsigned) {
        return std::vector<uint8_t>{static_cast<uint8_t>(x), 0, 0};
    });
    // The data still holds 4464 pixels per row. Conversion succeeds only if the width is cut to
    // 70000 & 0xFFFF = 4464.
    put32(bmp, 18, 70000);
    const DecodedPng png = convert(bmp);
    EXPECT_EQ(png.width, 4464u);
    EXPECT_EQ(png.height, 1u);
}

// Output is appended after the existing bytes 'x' and 'y', which must stay unchanged. The rest
// must decode by itself as a PNG.
TEST_F(BmpToPngTest, AppendsToWhatTheBufferAlreadyHolds) {
    const std::vector<uint8_t> bmp = makeBmp(2, 2, 24, [](unsigned, unsigned) {
        return std::vector<uint8_t>{1, 2, 3};
    });
    std::vector<uint8_t> out = {'x', 'y'};
    ASSERT_TRUE(convertBmpToPng(write("a.bmp", bmp), out));
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(out[1], 'y');
    EXPECT_TRUE(decodePngForTest(std::vector<uint8_t>(out.begin() + 2, out.end())).ok);
}

TEST_F(BmpToPngTest, RejectsWhatItCannotConvert) {
    const auto good = makeBmp(4, 4, 24, [](unsigned x, unsigned y) {
        return std::vector<uint8_t>{1, uint8_t(x), uint8_t(y)};
    });
    struct Case {
        std::string name;
        std::vector<uint8_t> content;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    // One byte short of the 54-byte header.
    cases.push_back({"53 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 53)});
    auto changed = [&](const std::function<void(std::vector<uint8_t>&)>& change) {
        std::vector<uint8_t> bmp = good;
        change(bmp);
        return bmp;
    };
    cases.push_back({"not BM", changed([](auto& b) { b[1] = 'A'; })});
    cases.push_back({"16 bits", changed([](auto& b) { put16(b, 28, 16); })});
    cases.push_back({"8 bits", changed([](auto& b) { put16(b, 28, 8); })});
    // The 4×4 image has 12-byte rows with no padding, so dropping the last byte cuts the last
    // pixel.
    cases.push_back({"truncated pixels", std::vector<uint8_t>(good.begin(), good.end() - 1)});
    // The file is 54 + 48 = 102 bytes, so 48 pixel bytes starting at offset 60 would run past its
    // end.
    cases.push_back({"pixel offset past the data", changed([](auto& b) { put32(b, 10, 60); })});
    cases.push_back({"width 0", changed([](auto& b) { put32(b, 18, 0); })});
    cases.push_back({"height 0", changed([](auto& b) { put32(b, 22, 0); })});
    cases.push_back({"width 65536 reads as 0", changed([](auto& b) { put32(b, 18, 65536); })});
    // 32768 rows of 131072 bytes: exactly 2^32, which wraps to 0 in 32-bit arithmetic.
    cases.push_back({"size wraps 32 bits", changed([](auto& b) {
                         put32(b, 18, 32768);
                         put32(b, 22, 32768);
                         put16(b, 28, 32);
                     })});
    // The header claims 65535 × 65535 pixels of 4 bytes, but the file holds only 48 pixel bytes.
    cases.push_back({"largest header", changed([](auto& b) {
                         put32(b, 18, 65535);
                         put32(b, 22, 65535);
                         put16(b, 28, 32);
                     })});
    // Each case overwrites the same file name before converting it.
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        EXPECT_FALSE(convertBmpToPng(write("bad.bmp", c.content), out)) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
    }
    std::vector<uint8_t> out;
    // One buffer is shared by the last two calls: a path that does not exist and a path that names
    // a directory must both fail without writing to it.
    EXPECT_FALSE(convertBmpToPng((dir_ / "missing.bmp").string(), out));
    EXPECT_FALSE(convertBmpToPng(dir_.string(), out));  // a directory
    EXPECT_TRUE(out.empty());
}

TEST_F(BmpToPngTest, OversizedFileIsNotRead) {
    // A sparse file: a valid header claiming a big image, padded to beyond the size limit.
    const std::vector<uint8_t> header = makeBmp(1, 1, 24, [](unsigned, unsigned) {
        return std::vector<uint8_t>{0, 0, 0};
    });
    const std::string path = write("huge.bmp", header);
    // (64u << 20) + 1 = 67108865 bytes, one byte past 64 MiB. The header still describes only a
    // 1×1 image.
    std::filesystem::resize_file(path, (64u << 20) + 1);
    std::vector<uint8_t> out;
    EXPECT_FALSE(convertBmpToPng(path, out));
    EXPECT_TRUE(out.empty());
}
