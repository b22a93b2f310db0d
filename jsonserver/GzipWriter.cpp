/*
 * Compresses text to gzip through one zlib deflate stream. The constructor sets the stream up
 * once, and each compress call resets it, so its tables are reused from call to call. compress
 * writes a fixed header, sizes the output from deflateBound, feeds the input in pieces no larger
 * than half the uInt range, grows the output whenever it runs short, and trims it to the bytes
 * written. The destructor ends the stream only if setup succeeded.
 */
#include "jsonserver/GzipWriter.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace {

// Adding 16 to the window bits makes zlib write a gzip wrapper instead of a zlib one.
constexpr int kGzipWindowBits = 15 + 16;  // a 32 KiB window with the gzip wrapper
constexpr int kMemoryLevel = 8;
constexpr int kOsUnknown = 255;  // what the earlier streams carried

[[noreturn]] void fail(const char* what, int code) {
    throw std::runtime_error(std::string("gzip: ") + what + " failed (" + std::to_string(code) + ")");
}

}  // namespace

GzipWriter::GzipWriter() {
    const int code = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                                  Z_DEFAULT_STRATEGY);
    if (code != Z_OK) fail("deflateInit2", code);
    ready = true;
}

GzipWriter::~GzipWriter() {
    if (ready) deflateEnd(&stream);
}

void GzipWriter::compress(const char* text, std::size_t size, std::string& out) {
    int code = deflateReset(&stream);
    if (code != Z_OK) fail("deflateReset", code);
    // Set again after every reset: no name, no comment, time 0.
    header = gz_header{};
    header.os = kOsUnknown;
    code = deflateSetHeader(&stream, &header);
    if (code != Z_OK) fail("deflateSetHeader", code);

    // deflateBound is for uInt-sized input; larger texts are fed and drained in pieces.
    constexpr std::size_t kPiece = std::numeric_limits<uInt>::max() / 2;
    // The bound covers only the first piece: for a text longer than kPiece, later pieces rely on
    // the growth inside the loop.
    out.resize(static_cast<std::size_t>(deflateBound(&stream, static_cast<uLong>(std::min(size, kPiece)))));
    std::size_t written = 0;
    std::size_t consumed = 0;
    do {
        const std::size_t piece = std::min(size - consumed, kPiece);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text + consumed));
        stream.avail_in = static_cast<uInt>(piece);
        consumed += piece;
        // Only the last piece finishes the stream. For an empty text the piece is 0 and consumed
        // equals size at once, so a single Z_FINISH pass still emits the header and trailer.
        const int flush = consumed == size ? Z_FINISH : Z_NO_FLUSH;
        do {
            // With under 64 bytes left, the output grows by half its size, or by at least 4096
            // bytes; e.g. 1000 bytes become 5096.
            if (out.size() - written < 64)
                out.resize(out.size() + std::max<std::size_t>(out.size() / 2, 4096));
            // avail_out is a uInt, so the room handed to deflate is capped at kPiece.
            const std::size_t room = std::min(out.size() - written, kPiece);
            stream.next_out = reinterpret_cast<Bytef*>(&out[written]);
            stream.avail_out = static_cast<uInt>(room);
            code = deflate(&stream, flush);
            written += room - stream.avail_out;
            if (code == Z_STREAM_ERROR) fail("deflate", code);
        } while (flush == Z_FINISH ? code != Z_STREAM_END : stream.avail_in != 0);
    } while (consumed < size);
    // Drops the unused tail of the preallocated output.
    out.resize(written);
}
