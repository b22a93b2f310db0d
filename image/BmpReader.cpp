/*
 * Checks that an in-memory buffer is an uncompressed 24- or 32-bit BMP and converts its bottom-up
 * rows into a top-down RGBA 8 buffer. Header fields are read at fixed offsets, and the size check
 * is done in 64 bits before any pixel is read. The image is assigned only after the whole
 * conversion has finished.
 */
#include "image/BmpReader.h"

namespace {

constexpr std::size_t kHeaderBytes = 54;  // file header and BITMAPINFOHEADER
constexpr std::size_t kPixelOffsetField = 10;
constexpr std::size_t kWidthField = 18;
constexpr std::size_t kHeightField = 22;
constexpr std::size_t kBitsPerPixelField = 28;

unsigned readLittleEndian16(const uint8_t* data, std::size_t offset) {
    // Low byte first: the bytes 0x34 then 0x12 give 0x1234.
    return data[offset] | (unsigned{data[offset + 1]} << 8);
}

}  // namespace

bool readBmpPixels(const uint8_t* data, std::size_t size, BmpImage& image) {
    if (size < kHeaderBytes || data[0] != 'B' || data[1] != 'M') {
        return false;
    }
    // Only the low byte of the bit-count field is read; both accepted values, 24 and 32, fit in
    // it.
    const unsigned bitsPerPixel = data[kBitsPerPixelField];
    if (bitsPerPixel != 24 && bitsPerPixel != 32) {
        return false;
    }
    const uint32_t width = readLittleEndian16(data, kWidthField);
    const uint32_t height = readLittleEndian16(data, kHeightField);
    const uint64_t pixelOffset = readLittleEndian16(data, kPixelOffsetField);
    if (width == 0 || height == 0) {
        return false;  // PNG has no empty images
    }
    // In 64 bits: 65535 rows of 65535 four-byte pixels exceed 32 bits, and a wrapped product
    // would let a short file pass.
    const uint64_t bytesPerPixel = bitsPerPixel / 8;
    // Each stored row is padded to a multiple of four bytes: 3 pixels at 24 bits take 9 bytes,
    // which round up to 12.
    const uint64_t rowSize = (uint64_t{width} * bytesPerPixel + 3) / 4 * 4;
    if (uint64_t{size} < pixelOffset + rowSize * height) {
        return false;
    }

    std::vector<uint8_t> rgba(std::size_t{width} * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        // Stored rows run bottom-up, so output row y comes from stored row height - 1 - y; with
        // height 4, output row 0 reads the last stored row.
        const uint8_t* fileRow = data + pixelOffset + rowSize * (height - 1 - y);
        uint8_t* out = &rgba[std::size_t{y} * width * 4];
        for (uint32_t x = 0; x < width; ++x, out += 4) {
            const uint8_t* p = fileRow + x * bytesPerPixel;
            if (bitsPerPixel == 24) {
                out[0] = p[2];
                out[1] = p[1];
                out[2] = p[0];
                out[3] = 255;
            } else {
                // Stored as alpha, blue, green, red.
                out[0] = p[3];
                out[1] = p[2];
                out[2] = p[1];
                out[3] = p[0];
            }
        }
    }
    // image is written only here, so every false return leaves it as it was.
    image.width = width;
    image.height = height;
    image.rgba = std::move(rgba);
    return true;
}
