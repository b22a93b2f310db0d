#include "image/BmpToPng.h"

#include <fstream>
#include <new>

#include "core/Logger.h"
#include "image/BmpReader.h"
#include "image/PngEncoder.h"
#include "image/PngErrors.h"

namespace {

// Silhouettes are a few kilobytes; a file beyond this is not read into memory (about 4096 x 4096 at 32 bits).
constexpr std::streamoff kMaxBmpFileBytes = 64 << 20;

// The whole file, or nothing when it cannot be opened, sized or read, or is too large.
std::vector<uint8_t> readWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return {};
    }
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size <= 0 || size > kMaxBmpFileBytes) {
        return {};
    }
    file.seekg(0, std::ios::beg);
    std::vector<uint8_t> content(static_cast<std::size_t>(size));
    if (!file.read(reinterpret_cast<char*>(content.data()), size)) {
        return {};
    }
    return content;
}

void logEncodeError(const std::string& path, unsigned error) {
    Logger::error("PNG encode file " + path + " error " + std::to_string(error) + ": " + pngErrorText(error));
}

}  // namespace

bool convertBmpToPng(const std::string& path, std::vector<uint8_t>& out) {
    try {
        BmpImage image;
        {
            const std::vector<uint8_t> content = readWholeFile(path);
            if (!readBmpPixels(content.data(), content.size(), image)) {
                return false;
            }
        }
        PixmintState state;
        std::vector<uint8_t> png;
        const unsigned error = pngEncode(png, image.rgba.data(), image.width, image.height, state);
        out.insert(out.end(), png.begin(), png.end());
        if (error != 0) {
            logEncodeError(path, error);
            return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        logEncodeError(path, kPngErrorAllocationFailed);
        return false;
    }
}
