// Compresses arbitrary bytes and checks that zlib inflates the stream back to them.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image/Deflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::vector<uint8_t> stream;
    if (pngZlibCompress(stream, data, size, DeflateSettings{}) != 0) {
        std::abort();
    }
    std::vector<uint8_t> inflated(size + 1);
    uLongf inflatedSize = static_cast<uLongf>(inflated.size());
    if (uncompress(inflated.data(), &inflatedSize, stream.data(), static_cast<uLong>(stream.size())) !=
            Z_OK ||
        inflatedSize != size || !std::equal(data, data + size, inflated.begin())) {
        std::abort();
    }
    return 0;
}
