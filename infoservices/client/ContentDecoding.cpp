/*
 * Undoes an HTTP content coding. A value naming gzip is inflated with the gzip wrapper, one naming
 * deflate is tried with the zlib wrapper and then as raw deflate, and identity or a blank value
 * passes the body through; anything else is Unsupported. Each path caps the result at maxBytes and
 * reports TooLarge beyond it. The in-place overload replaces the body only on Ok, and
 * contentDecodeError turns a failed result into a message.
 */
#include "infoservices/client/ContentDecoding.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>

namespace {

constexpr int kGzipWindow = 15 + 16;   // 32 KiB window, gzip wrapper only
constexpr int kZlibWindow = 15;        // 32 KiB window, zlib wrapper
constexpr int kRawWindow = -15;        // 32 KiB window, no wrapper
constexpr std::size_t kChunk = 16384;  // output grows in these steps

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// No coding at all, or "identity".
bool isIdentity(const std::string& coding) {
    // Leading spaces and tabs are skipped and only the next 8 characters are compared, so identity
    // followed by more text also passes.
    const std::size_t first = coding.find_first_not_of(" \t");
    return first == std::string::npos || coding.compare(first, 8, "identity") == 0;
}

// Inflates the whole of input. gzip input may hold several members one after another.
ContentDecodeResult inflateAll(const std::string& input, int windowBits, std::string& output,
                               std::size_t maxBytes) {
    output.clear();
    z_stream stream{};
    if (inflateInit2(&stream, windowBits) != Z_OK) return ContentDecodeResult::Corrupt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    std::size_t consumed = 0;
    ContentDecodeResult result = ContentDecodeResult::Corrupt;
    char buffer[kChunk];
    for (;;) {
        // avail_in is 32 bits wide: feed very large bodies in slices.
        if (stream.avail_in == 0 && consumed < input.size()) {
            // A slice of 1 << 30 bytes fits the 32-bit avail_in.
            const std::size_t slice = std::min<std::size_t>(input.size() - consumed, 1u << 30);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + consumed));
            stream.avail_in = static_cast<uInt>(slice);
            consumed += slice;
        }
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        const int status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = sizeof buffer - stream.avail_out;
        // The size is checked before appending, so output never exceeds maxBytes.
        if (output.size() + produced > maxBytes) {
            result = ContentDecodeResult::TooLarge;
            break;
        }
        output.append(buffer, produced);
        if (status == Z_STREAM_END) {
            const bool more = stream.avail_in > 0 || consumed < input.size();
            if (!more) {
                result = ContentDecodeResult::Ok;
                break;
            }
            // Only gzip may hold another member, which is inflated after a reset; zlib or raw data
            // with bytes after its end stays Corrupt.
            if (windowBits != kGzipWindow || inflateReset(&stream) != Z_OK) break;  // trailing bytes
            continue;
        }
        // All input was used without reaching the end, so the data is truncated and the result is
        // Corrupt; an empty gzip body also ends here.
        if (status == Z_BUF_ERROR && stream.avail_in == 0 && consumed == input.size()) break;  // cut short
        if (status != Z_OK && status != Z_BUF_ERROR) break;
    }
    inflateEnd(&stream);
    return result;
}

}  // namespace

ContentDecodeResult decodeContent(const std::string& encoding, const std::string& input, std::string& output,
                                  std::size_t maxBytes) {
    const std::string coding = lowered(encoding);
    // The match is a substring match on the lowered value, so x-gzip also takes this path, and
    // gzip wins when both names appear.
    if (coding.find("gzip") != std::string::npos) return inflateAll(input, kGzipWindow, output, maxBytes);
    if (coding.find("deflate") != std::string::npos) {
        const ContentDecodeResult wrapped = inflateAll(input, kZlibWindow, output, maxBytes);
        // Only a Corrupt zlib attempt is retried as raw deflate; TooLarge returns at once.
        if (wrapped != ContentDecodeResult::Corrupt) return wrapped;
        return inflateAll(input, kRawWindow, output, maxBytes);
    }
    if (!isIdentity(coding)) return ContentDecodeResult::Unsupported;
    if (input.size() > maxBytes) return ContentDecodeResult::TooLarge;
    output = input;
    return ContentDecodeResult::Ok;
}

ContentDecodeResult decodeContent(const std::string& encoding, std::string& body, std::size_t maxBytes) {
    const std::string coding = lowered(encoding);
    const bool packed =
        coding.find("gzip") != std::string::npos || coding.find("deflate") != std::string::npos;
    // Identity needs no copy, only the size check.
    if (!packed && isIdentity(coding))
        return body.size() > maxBytes ? ContentDecodeResult::TooLarge : ContentDecodeResult::Ok;
    std::string decoded;
    const ContentDecodeResult result = decodeContent(encoding, body, decoded, maxBytes);
    // On failure the original body is left in place.
    if (result == ContentDecodeResult::Ok) body.swap(decoded);
    return result;
}

std::string contentDecodeError(const std::string& encoding, ContentDecodeResult result) {
    switch (result) {
        case ContentDecodeResult::TooLarge:
            return "Decoded reply too large";
        case ContentDecodeResult::Unsupported:
            return "Unsupported content encoding " + encoding;
        default:
            break;
    }
    // Remaining results get a decode message chosen by whether the coding names gzip.
    return lowered(encoding).find("gzip") != std::string::npos ? "Error gzip decode" : "Error deflate decode";
}
