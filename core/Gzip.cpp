#include "core/Gzip.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace {

// Window bits that make inflate read the gzip wrapper (RFC 1952) around a 2^15-byte window.
constexpr int kGzipWindowBits = 15 + 16;
// Output grows by this many bytes at least.
constexpr std::size_t kMinOutputStep = 16 * 1024;
// Deflate cannot expand data by more than this factor: a size claim beyond it is corrupt.
constexpr std::size_t kMaxInflateRatio = 1032;

struct InflateStream {
    z_stream stream{};
    InflateStream() {
        if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) throw std::runtime_error("gzip error: no memory");
    }
    ~InflateStream() { inflateEnd(&stream); }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;
};

[[noreturn]] void fail(const z_stream& stream, const char* what) {
    throw std::runtime_error(std::string("gzip error: ") + (stream.msg != nullptr ? stream.msg : what));
}

// The room for the output at first: the size the gzip trailer states (of the last member,
// modulo 2^32), when it is plausible for the input.
std::size_t firstOutputGuess(const char* data, std::size_t size) {
    std::size_t stated = 0;
    if (size >= 4) {
        const auto* tail = reinterpret_cast<const unsigned char*>(data + size - 4);
        stated = tail[0] | (tail[1] << 8) | (tail[2] << 16) | (static_cast<std::size_t>(tail[3]) << 24);
    }
    if (stated == 0 || stated / kMaxInflateRatio > size) return std::max(kMinOutputStep, size * 4);
    return stated;
}

// Inflates every gzip member in [data, data + size) and appends the bytes to `output`, which
// starts at its current size. Input that is not a complete gzip stream throws.
template <typename Buffer>
void inflateMembers(const char* data, std::size_t size, Buffer& output) {
    if (size == 0) throw std::runtime_error("gzip error: empty input");
    InflateStream inflater;
    z_stream& stream = inflater.stream;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    std::size_t inputLeft = size;
    std::size_t written = output.size();
    output.resize(written + firstOutputGuess(data, size));
    for (;;) {
        if (stream.avail_in == 0) {
            const std::size_t step = std::min<std::size_t>(inputLeft, std::numeric_limits<uInt>::max());
            stream.avail_in = static_cast<uInt>(step);
            inputLeft -= step;
        }
        if (written == output.size()) output.resize(std::max(output.size() * 2, written + kMinOutputStep));
        const std::size_t room =
            std::min<std::size_t>(output.size() - written, std::numeric_limits<uInt>::max());
        stream.next_out = reinterpret_cast<Bytef*>(&output[written]);
        stream.avail_out = static_cast<uInt>(room);
        const int status = inflate(&stream, Z_NO_FLUSH);
        written += room - stream.avail_out;
        if (status == Z_STREAM_END) {
            // Another member may follow; anything else after a member is corrupt input.
            if (stream.avail_in == 0 && inputLeft == 0) break;
            if (inflateReset(&stream) != Z_OK) fail(stream, "reset failed");
            continue;
        }
        if (status == Z_BUF_ERROR && stream.avail_in == 0 && inputLeft == 0)
            fail(stream, "unexpected end of input");
        if (status != Z_OK && status != Z_BUF_ERROR) fail(stream, "corrupt data");
    }
    output.resize(written);
}

}  // namespace

void gunzipBuffer(const std::vector<char>& input, std::vector<char>& output) {
    const std::size_t before = output.size();
    try {
        inflateMembers(input.data(), input.size(), output);
    } catch (...) {
        output.resize(before);
        throw;
    }
}

void gunzipString(const std::string& input, std::string& output) {
    std::string out;
    inflateMembers(input.data(), input.size(), out);
    output = std::move(out);
}
