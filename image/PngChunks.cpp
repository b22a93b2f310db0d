/*
 * Writes PNG chunks into a growing byte vector. pngAddChunk frames any payload with its length,
 * type and CRC. The IHDR, PLTE and tRNS builders each lay out their payload in a local vector and
 * pass it to pngAddChunk, returning its result.
 */
#include "image/PngChunks.h"

#include "image/Crc32.h"
#include "image/PngErrors.h"

namespace {

constexpr std::size_t kMaxChunkLength = 0x7FFFFFFF;  // the PNG limit for a chunk's data
constexpr std::size_t kChunkOverhead = 12;           // length, type and CRC

void appendBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

void appendBigEndian16(std::vector<uint8_t>& out, unsigned value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

}  // namespace

unsigned pngAddChunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, std::size_t length) {
    // The room check subtracts from max_size, so the sum out.size() + 12 + length is never formed.
    if (length > kMaxChunkLength || out.size() > out.max_size() - kChunkOverhead - length) {
        return kPngErrorSizeOverflow;
    }
    // Reserving first lets the appends below reallocate at most once, here.
    out.reserve(out.size() + kChunkOverhead + length);
    appendBigEndian32(out, static_cast<uint32_t>(length));
    const std::size_t typeStart = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + length);
    // The CRC covers the four type bytes and the data, read back from out at typeStart; the length
    // field is left out.
    appendBigEndian32(out, crc32Checksum(&out[typeStart], 4 + length));
    return 0;
}

unsigned pngAddIhdrChunk(std::vector<uint8_t>& out, unsigned width, unsigned height, const ColorMode& mode,
                         const PngInfo& info) {
    std::vector<uint8_t> data;
    appendBigEndian32(data, width);
    appendBigEndian32(data, height);
    // The IHDR payload is 13 bytes: width and height, then five single bytes.
    data.push_back(static_cast<uint8_t>(mode.bitDepth));
    data.push_back(static_cast<uint8_t>(mode.colorType));
    data.push_back(static_cast<uint8_t>(info.compressionMethod));
    data.push_back(static_cast<uint8_t>(info.filterMethod));
    data.push_back(static_cast<uint8_t>(info.interlaceMethod));
    return pngAddChunk(out, "IHDR", data.data(), data.size());
}

unsigned pngAddPlteChunk(std::vector<uint8_t>& out, const ColorMode& mode) {
    std::vector<uint8_t> data;
    data.reserve(3 * mode.paletteSize());
    for (std::size_t i = 0; i < mode.paletteSize(); ++i) {
        // The fourth byte of each entry, alpha, is dropped here and written by tRNS instead.
        data.insert(data.end(), &mode.palette[4 * i], &mode.palette[4 * i] + 3);
    }
    return pngAddChunk(out, "PLTE", data.data(), data.size());
}

unsigned pngAddTrnsChunk(std::vector<uint8_t>& out, const ColorMode& mode) {
    std::vector<uint8_t> data;
    if (mode.colorType == PngColorType::Palette) {
        std::size_t count = mode.paletteSize();
        // Trailing opaque entries are left out, as PNG readers take missing alphas as 255: alphas
        // 0, 255, 128, 255, 255 give the three bytes 0, 255, 128.
        while (count > 0 && mode.palette[4 * (count - 1) + 3] == 255) {
            --count;
        }
        for (std::size_t i = 0; i < count; ++i) {
            data.push_back(mode.palette[4 * i + 3]);
        }
    } else if (mode.keyDefined && mode.colorType == PngColorType::Grey) {
        // A grey key is kept in keyRed and written as one 16-bit sample.
        appendBigEndian16(data, mode.keyRed);
    } else if (mode.keyDefined && mode.colorType == PngColorType::Rgb) {
        appendBigEndian16(data, mode.keyRed);
        appendBigEndian16(data, mode.keyGreen);
        appendBigEndian16(data, mode.keyBlue);
    }
    // A fully opaque palette, or a mode with no key, writes no chunk.
    if (data.empty()) {
        return 0;
    }
    return pngAddChunk(out, "tRNS", data.data(), data.size());
}
