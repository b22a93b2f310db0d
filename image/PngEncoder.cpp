/*
 * Encodes an RGBA 8 image into a complete PNG. The size is checked first, then a colour mode is
 * chosen from the image's colour profile. Pixels are converted when that mode is not RGBA 8,
 * scanlines are filtered, and the signature and chunks are appended. Chunks go out as IHDR, PLTE
 * for palette images only, tRNS, one IDAT holding the whole zlib stream, then IEND. pngEncode
 * turns allocation and length exceptions thrown below into error codes.
 */
#include "image/PngEncoder.h"

#include <limits>
#include <new>
#include <stdexcept>

#include "image/ColorProfile.h"
#include "image/Deflate.h"
#include "image/PngChunks.h"
#include "image/PngErrors.h"
#include "image/PngFilter.h"

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr std::size_t kMaxBitsPerPixel = 64;  // RGBA at 16 bits per sample

// False when the image's buffers could not even be sized.
bool sizesFit(uint32_t width, uint32_t height) {
    // The test assumes the widest pixel, 64 bits, so it holds whatever mode is chosen later.
    const std::size_t limit = std::numeric_limits<std::size_t>::max();
    const std::size_t pixels = std::size_t{width} * height;  // 32 x 32 bits always fit in 64
    if (width != 0 && pixels / width != height) {
        return false;
    }
    if (pixels > limit / kMaxBitsPerPixel) {
        return false;
    }
    // Each line has one filter byte, e.g. width 1000 gives 8001 bytes; lineBytes * height must fit
    // in size_t.
    const std::size_t lineBytes = (std::size_t{width} * kMaxBitsPerPixel + 7) / 8 + 1;
    return height == 0 || lineBytes <= limit / height;
}

unsigned encodeImage(std::vector<uint8_t>& png, const uint8_t* image, uint32_t width, uint32_t height,
                     PixmintState& state) {
    // Nothing has been appended yet, so this failure leaves png untouched.
    if (!sizesFit(width, height)) {
        return kPngErrorSizeOverflow;
    }
    const std::size_t numPixels = std::size_t{width} * height;

    ColorTree tree;
    const ColorMode mode = chooseColorMode(computeColorProfile(image, numPixels, tree), numPixels);
    if (!pngCheckColorValidity(mode.colorType, mode.bitDepth)) {
        return kPngErrorInvalidColorMode;
    }
    // The mode is recorded before any chunk is written, so it is set even when a later step fails.
    state.infoPng.color = mode;

    std::vector<uint8_t> filtered;
    // Unkeyed RGBA 8 is filtered straight from the caller's pixels; other modes go through a
    // converted copy made with the same tree that computeColorProfile received.
    if (isRgba8(mode)) {
        pngPrepareScanlines(filtered, image, width, height, mode, state.encoder);
    } else {
        std::vector<uint8_t> converted;
        convertFromRgba8(converted, image, numPixels, mode, tree);
        pngPrepareScanlines(filtered, converted.data(), width, height, mode, state.encoder);
    }

    png.insert(png.end(), std::begin(kSignature), std::end(kSignature));
    unsigned error = pngAddIhdrChunk(png, width, height, mode, state.infoPng);
    // PNG requires PLTE before tRNS and IDAT.
    if (error == 0 && mode.colorType == PngColorType::Palette) {
        error = pngAddPlteChunk(png, mode);
    }
    if (error == 0) {
        error = pngAddTrnsChunk(png, mode);
    }
    if (error != 0) {
        return error;
    }
    std::vector<uint8_t> zlibStream;
    error = pngZlibCompress(zlibStream, filtered.data(), filtered.size(), state.encoder.zlibSettings);
    if (error == 0) {
        error = pngAddChunk(png, "IDAT", zlibStream.data(), zlibStream.size());
    }
    if (error == 0) {
        error = pngAddChunk(png, "IEND", nullptr, 0);
    }
    return error;
}

}  // namespace

bool pngCheckColorValidity(PngColorType colorType, unsigned bitDepth) {
    switch (colorType) {
        case PngColorType::Grey:
            return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
        case PngColorType::Palette:
            return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
        case PngColorType::Rgb:
        case PngColorType::GreyAlpha:
        case PngColorType::Rgba:
            return bitDepth == 8 || bitDepth == 16;
    }
    // Values outside the enumerators end here.
    return false;
}

unsigned pngEncode(std::vector<uint8_t>& png, const uint8_t* image, uint32_t width, uint32_t height,
                   PixmintState& state) {
    try {
        return encodeImage(png, image, width, height, state);
    } catch (const std::bad_alloc&) {
        return kPngErrorAllocationFailed;
    } catch (const std::length_error&) {
        return kPngErrorSizeOverflow;
    }
}
