/*
 * Compresses a whole string in a single zlib deflate call, with windowBits choosing gzip, zlib or
 * raw framing, to produce test bodies.
 */
#include "infoservices/tests/support/Deflate.h"

#include <zlib.h>

namespace standin {

std::string deflated(const std::string& data, int windowBits) {
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // Sizing the buffer at deflateBound plus a margin lets Z_FINISH complete in one call; it is
    // then trimmed to total_out.
    std::string out(deflateBound(&stream, data.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace standin
