/*
 * Decodes a PNG without using the encoder. It checks the signature, walks the chunks verifying
 * each length and CRC, keeps the IHDR fields, the PLTE and tRNS bytes and all IDAT data joined
 * together, and requires IHDR first and IEND last. zlib inflates the joined data, unfilter
 * reverses each line's filter into packed samples, and expand turns those into RGBA 8 through the
 * palette or transparency key. Each failure records its message through fail, and ok is set only
 * after every step has passed.
 */
#include "PngTestDecoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

namespace {

uint32_t bigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The PNG Paeth predictor returns whichever of left a, up b and up-left c is nearest a + b - c,
// with ties going to a, then b.
int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}

// Grey (0), palette (3) and any unknown type count as one sample; expand rejects unknown types.
unsigned channels(unsigned colorType) {
    switch (colorType) {
        case 2:
            return 3;
        case 4:
            return 2;
        case 6:
            return 4;
        default:
            return 1;
    }
}

bool fail(DecodedPng& png, const std::string& why) {
    png.ok = false;
    png.error = why;
    return false;
}

bool unfilter(DecodedPng& png, std::vector<uint8_t>& raw, std::size_t lineBytes, std::size_t byteWidth) {
    raw.assign(lineBytes * png.height, 0);
    // Each line is a filter-type byte plus lineBytes bytes, for example 901 for RGB 8 at width
    // 300.
    if (png.inflated.size() != (lineBytes + 1) * png.height) {
        return fail(png, "image data has the wrong size");
    }
    for (std::size_t y = 0; y < png.height; ++y) {
        const uint8_t type = png.inflated[y * (lineBytes + 1)];
        const uint8_t* in = &png.inflated[y * (lineBytes + 1) + 1];
        uint8_t* line = &raw[y * lineBytes];
        const uint8_t* up = y > 0 ? line - lineBytes : nullptr;
        for (std::size_t i = 0; i < lineBytes; ++i) {
            // byteWidth is whole bytes per pixel, at least one, so RGB 8 looks back 3 bytes and
            // depths below 8 look at the previous byte.
            const int a = i >= byteWidth ? line[i - byteWidth] : 0;
            const int b = up ? up[i] : 0;
            const int c = up && i >= byteWidth ? up[i - byteWidth] : 0;
            int predicted = 0;
            switch (type) {
                case 0:
                    predicted = 0;
                    break;
                case 1:
                    predicted = a;
                    break;
                case 2:
                    predicted = b;
                    break;
                case 3:
                    predicted = (a + b) / 2;
                    break;
                case 4:
                    predicted = paeth(a, b, c);
                    break;
                default:
                    return fail(png, "bad filter type");
            }
            line[i] = static_cast<uint8_t>(in[i] + predicted);
        }
    }
    return true;
}

// Below 8 bits, samples are packed from the high bit: at depth 2, index 5 is bit 10, so the sample
// is byte 1 shifted right by 8 - 2 - 2 = 4 and masked with 3.
unsigned sampleAt(const uint8_t* line, std::size_t index, unsigned depth) {
    if (depth == 8) return line[index];
    if (depth == 16) return (unsigned{line[2 * index]} << 8) | line[2 * index + 1];
    const std::size_t bit = index * depth;
    return (line[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
}

// Grey and RGB keys in tRNS are 16-bit big-endian, two bytes per component.
unsigned keyAt(const std::vector<uint8_t>& transparency, unsigned component) {
    return (unsigned{transparency[2 * component]} << 8) | transparency[2 * component + 1];
}

bool expand(DecodedPng& png, const std::vector<uint8_t>& raw, std::size_t lineBytes) {
    const unsigned depth = png.bitDepth;
    const unsigned ch = channels(png.colorType);
    const unsigned maxSample = (1u << depth) - 1;
    // 16-bit samples keep the high byte, and lower depths stretch so the top value is 255: depth 2
    // maps 1 to 85, depth 4 maps 1 to 17, and 8-bit values stay as they are.
    auto to8 = [&](unsigned v) { return static_cast<uint8_t>(depth == 16 ? v >> 8 : v * 255 / maxSample); };
    png.rgba.assign(std::size_t{png.width} * png.height * 4, 0);
    for (std::size_t y = 0; y < png.height; ++y) {
        const uint8_t* line = &raw[y * lineBytes];
        for (std::size_t x = 0; x < png.width; ++x) {
            uint8_t* out = &png.rgba[(y * png.width + x) * 4];
            unsigned s[4];
            for (unsigned c = 0; c < ch; ++c) s[c] = sampleAt(line, x * ch + c, depth);
            switch (png.colorType) {
                case 0: {
                    out[0] = out[1] = out[2] = to8(s[0]);
                    // The key is compared with the unscaled sample, and only a 2-byte tRNS is a
                    // grey key.
                    out[3] = png.transparency.size() == 2 && s[0] == keyAt(png.transparency, 0) ? 0 : 255;
                    break;
                }
                case 2: {
                    for (unsigned c = 0; c < 3; ++c) out[c] = to8(s[c]);
                    bool key = png.transparency.size() == 6;
                    for (unsigned c = 0; key && c < 3; ++c) {
                        key = s[c] == keyAt(png.transparency, c);
                    }
                    out[3] = key ? 0 : 255;
                    break;
                }
                case 3: {
                    // The index must have all three of its PLTE bytes, so 3*index + 2 must fall
                    // inside the palette.
                    if (3 * s[0] + 2 >= png.palette.size()) return fail(png, "palette index out of range");
                    for (unsigned c = 0; c < 3; ++c) out[c] = png.palette[3 * s[0] + c];
                    // Entries past the end of tRNS are opaque, so tRNS may be shorter than the
                    // palette.
                    out[3] = s[0] < png.transparency.size() ? png.transparency[s[0]] : 255;
                    break;
                }
                case 4:
                    out[0] = out[1] = out[2] = to8(s[0]);
                    out[3] = to8(s[1]);
                    break;
                case 6:
                    for (unsigned c = 0; c < 4; ++c) out[c] = to8(s[c]);
                    break;
                default:
                    return fail(png, "bad colour type");
            }
        }
    }
    return true;
}

}  // namespace

bool inflateZlibForTest(const std::vector<uint8_t>& stream, std::vector<uint8_t>& out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    out.clear();
    uint8_t buffer[65536];
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
        if (result == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    // A finished stream with input left over counts as failure, as does a stream cut short.
    const bool ok = result == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return ok;
}

DecodedPng decodePngForTest(const std::vector<uint8_t>& file) {
    DecodedPng png;
    static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (file.size() < 8 || !std::equal(kSignature, kSignature + 8, file.begin())) {
        fail(png, "no PNG signature");
        return png;
    }
    std::vector<uint8_t> idat;
    std::size_t pos = 8;
    while (pos < file.size()) {
        // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so 12 bytes
        // surround the data.
        if (file.size() - pos < 12) {
            fail(png, "truncated chunk");
            return png;
        }
        const uint32_t length = bigEndian32(&file[pos]);
        // Subtracting first keeps a huge length from overflowing pos + 12 + length.
        if (file.size() - pos - 12 < length) {
            fail(png, "chunk runs past the end");
            return png;
        }
        const std::string type(file.begin() + pos + 4, file.begin() + pos + 8);
        const uint8_t* data = &file[pos + 8];
        // The CRC covers the type and the data, length + 4 bytes starting at the type.
        const uint32_t crc = static_cast<uint32_t>(crc32(0, &file[pos + 4], length + 4));
        if (crc != bigEndian32(data + length)) {
            fail(png, "bad CRC in " + type);
            return png;
        }
        png.chunkTypes.push_back(type);
        if (type == "IHDR") {
            if (length != 13) {
                fail(png, "bad IHDR");
                return png;
            }
            png.width = bigEndian32(data);
            png.height = bigEndian32(data + 4);
            png.bitDepth = data[8];
            png.colorType = data[9];
            // The compression, filter and interlace methods must all be 0, so interlaced files are
            // rejected.
            if (data[10] != 0 || data[11] != 0 || data[12] != 0) {
                fail(png, "unexpected method");
                return png;
            }
        } else if (type == "PLTE") {
            // A later PLTE or tRNS replaces an earlier one, while IDAT data accumulates.
            png.palette.assign(data, data + length);
        } else if (type == "tRNS") {
            png.transparency.assign(data, data + length);
        } else if (type == "IDAT") {
            idat.insert(idat.end(), data, data + length);
        }
        pos += 12 + length;
    }
    if (png.chunkTypes.empty() || png.chunkTypes.front() != "IHDR" || png.chunkTypes.back() != "IEND") {
        fail(png, "IHDR or IEND missing");
        return png;
    }
    if (!inflateZlibForTest(idat, png.inflated)) {
        fail(png, "zlib could not inflate the image data");
        return png;
    }
    // Line bytes round up: width 3 grey at depth 1 needs (3 + 7)/8 = 1 byte.
    const unsigned bpp = channels(png.colorType) * png.bitDepth;
    const std::size_t lineBytes = (std::size_t{png.width} * bpp + 7) / 8;
    std::vector<uint8_t> raw;
    if (!unfilter(png, raw, lineBytes, (bpp + 7) / 8) || !expand(png, raw, lineBytes)) {
        return png;
    }
    png.ok = true;
    return png;
}
