#include "jsonserver/ParallelGzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "jsonserver/ReplyWorkers.h"

namespace {

constexpr std::size_t kWindow = 32768;
constexpr std::size_t kMinPiece = 64 * 1024;
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;  // zlib counts a call's bytes in 32 bits
constexpr std::size_t kMaxKeptPiece = 256 * 1024;
constexpr int kMemoryLevel = 8;
constexpr unsigned char kOsUnknown = 255;

[[noreturn]] void fail(const char* what, int code) {
    throw std::runtime_error(std::string("gzip: ") + what + " failed (" + std::to_string(code) + ")");
}

// A raw deflate stream per thread, kept: setting one up allocates and clears its tables.
class PieceDeflater {
  public:
    PieceDeflater() {
        const int code =
            deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, kMemoryLevel, Z_DEFAULT_STRATEGY);
        if (code != Z_OK) fail("deflateInit2", code);
    }
    ~PieceDeflater() { deflateEnd(&stream); }
    PieceDeflater(const PieceDeflater&) = delete;
    PieceDeflater& operator=(const PieceDeflater&) = delete;

    // Deflates text[begin, end) primed with the window before `begin`; all but the last piece
    // end with a sync flush, so the pieces join into one stream with its final block last.
    void deflatePiece(const char* text, std::size_t begin, std::size_t end, bool last,
                      ParallelGzip::Piece& out) {
        int code = deflateReset(&stream);
        if (code != Z_OK) fail("deflateReset", code);
        if (begin > 0) {
            const std::size_t primed = std::min(begin, kWindow);
            code = deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(text + begin - primed),
                                        static_cast<uInt>(primed));
            if (code != Z_OK) fail("deflateSetDictionary", code);
        }
        // The bound plus room for the flush's empty stored block. Only what deflate writes of it
        // is touched: the bound is about the size of the text, the output a fraction of it.
        const std::size_t room = deflateBound(&stream, static_cast<uLong>(end - begin)) + 16;
        if (out.capacity < room) {
            out.bytes.reset(new char[room]);
            out.capacity = room;
        }
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text + begin));
        stream.avail_in = static_cast<uInt>(end - begin);
        stream.next_out = reinterpret_cast<Bytef*>(out.bytes.get());
        stream.avail_out = static_cast<uInt>(room);
        code = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
        if (last ? code != Z_STREAM_END : (code != Z_OK || stream.avail_in != 0)) fail("deflate", code);
        out.size = room - stream.avail_out;
    }

  private:
    z_stream stream{};
};

void putLittleEndian32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

void ParallelGzip::compress(ReplyWorkers& workers, const char* text, std::size_t size, std::string& out) {
    // Two pieces per thread, so a thread slowed by the relay does not hold up the rest.
    const std::size_t wanted = std::max<std::size_t>(1, workers.threads() * 2);
    const std::size_t pieceSize = std::min(kMaxPiece, std::max(kMinPiece, (size + wanted - 1) / wanted));
    const std::size_t count = std::max<std::size_t>(1, (size + pieceSize - 1) / pieceSize);
    if (pieces.size() < count) pieces.resize(count);
    checksums.assign(count, 0);

    workers.run(count, [&](std::size_t i) {
        thread_local PieceDeflater deflater;
        const std::size_t begin = i * pieceSize;
        const std::size_t end = std::min(size, begin + pieceSize);
        deflater.deflatePiece(text, begin, end, i + 1 == count, pieces[i]);
        checksums[i] = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text + begin),
                             static_cast<uInt>(end - begin));
    });

    std::size_t total = 10 + 8;
    for (std::size_t i = 0; i < count; ++i) total += pieces[i].size;
    out.clear();
    out.reserve(total);
    // As GzipWriter's header: no name, no comment, time 0, no extra flags, unknown system.
    const unsigned char header[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, kOsUnknown};
    out.append(reinterpret_cast<const char*>(header), sizeof header);
    unsigned long crc = crc32(0L, Z_NULL, 0);
    for (std::size_t i = 0; i < count; ++i) {
        out.append(pieces[i].bytes.get(), pieces[i].size);
        const std::size_t length = std::min(size - i * pieceSize, pieceSize);
        crc = crc32_combine(crc, checksums[i], static_cast<z_off_t>(length));
    }
    putLittleEndian32(out, static_cast<uint32_t>(crc));
    putLittleEndian32(out, static_cast<uint32_t>(size));  // the length modulo 2^32, as gzip has it
    // Only the pieces of a usual reply stay for the next: those of a large list, sized to the
    // bound of their text, would together keep about the size of its whole text.
    for (Piece& piece : pieces) {
        if (piece.capacity > kMaxKeptPiece) piece = Piece();
    }
}
