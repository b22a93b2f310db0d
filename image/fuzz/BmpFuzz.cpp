// Feeds arbitrary bytes to the BMP reader, and the pixels it accepts to the PNG encoder. A second pass
// patches the signature and depth so that most inputs reach the pixel loops.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image/BmpReader.h"
#include "image/PngEncoder.h"

namespace {

void convert(const std::vector<uint8_t>& bmp) {
    BmpImage image;
    if (!readBmpPixels(bmp.data(), bmp.size(), image)) {
        return;
    }
    if (image.rgba.size() != std::size_t{image.width} * image.height * 4) {
        std::abort();
    }
    PixmintState state;
    std::vector<uint8_t> png;
    if (pngEncode(png, image.rgba.data(), image.width, image.height, state) != 0 ||
        png.size() < 8 + 25 + 12) {
        std::abort();
    }
    const uint32_t crc = static_cast<uint32_t>(crc32(0, &png[12], 17));
    const uint32_t stored =
        (uint32_t{png[29]} << 24) | (uint32_t{png[30]} << 16) | (uint32_t{png[31]} << 8) | png[32];
    if (crc != stored) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::vector<uint8_t> bmp(data, data + size);
    convert(bmp);
    if (size >= 54) {
        bmp[0] = 'B';
        bmp[1] = 'M';
        bmp[28] = (bmp[28] & 1) ? 32 : 24;
        convert(bmp);
    }
    return 0;
}
