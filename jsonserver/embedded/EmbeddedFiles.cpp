/*
 * Turns each embedded file's base64 text back into gzip bytes, inflates them and stores the result
 * in a global path-to-content table. decodeBase64 uses a lookup table built at compile time.
 * addEmbeddedFile creates the table on its first call and registers its deletion at exit.
 */
#include "jsonserver/embedded/EmbeddedFiles.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "core/Gzip.h"

EmbeddedFileTable* embeddedFiles = nullptr;

namespace {

constexpr uint8_t kNotBase64 = 0xFF;

// Six-bit value of every base64 character, kNotBase64 for any other byte.
struct Base64Values {
    uint8_t of[256];
    // Runs at compile time, so decoding needs no setup; every byte not set below, '=' included,
    // stays kNotBase64.
    constexpr Base64Values() : of() {
        for (uint8_t& v : of) v = kNotBase64;
        for (int i = 0; i < 26; ++i) {
            of['A' + i] = static_cast<uint8_t>(i);
            of['a' + i] = static_cast<uint8_t>(26 + i);
        }
        for (int i = 0; i < 10; ++i) of['0' + i] = static_cast<uint8_t>(52 + i);
        of[static_cast<uint8_t>('+')] = 62;
        of[static_cast<uint8_t>('/')] = 63;
    }
};
constexpr Base64Values kBase64;

void destroyEmbeddedFiles() {
    delete embeddedFiles;
    embeddedFiles = nullptr;
}

}  // namespace

bool decodeBase64(const std::string& text, std::string& out) {
    // The embedded web files are decoded at every start: four characters to three bytes a step.
    std::size_t size = text.size();
    // Only trailing '=' are stripped, at most two; an '=' anywhere else fails as a non-base64
    // character.
    if (size > 0 && text[size - 1] == '=') --size;
    if (size > 0 && text[size - 1] == '=') --size;
    // A single leftover character cannot carry a byte.
    const std::size_t rest = size % 4;
    if (rest == 1) return false;
    const std::size_t groups = size / 4;
    // The trailing bits that fill no byte are not data.
    std::string decoded(groups * 3 + (rest == 0 ? 0 : rest - 1), '\0');
    const auto* in = reinterpret_cast<const uint8_t*>(text.data());
    char* to = decoded.data();
    const auto value = [](uint8_t c) { return static_cast<uint32_t>(kBase64.of[c]); };
    for (std::size_t g = 0; g < groups; ++g, in += 4, to += 3) {
        const uint32_t a = value(in[0]), b = value(in[1]), c = value(in[2]), d = value(in[3]);
        if (((a | b | c | d) & 0x80) != 0) return false;  // kNotBase64 has the top bit, six-bit values not
        const uint32_t bits = (a << 18) | (b << 12) | (c << 6) | d;
        to[0] = static_cast<char>(bits >> 16);
        to[1] = static_cast<char>(bits >> 8);
        to[2] = static_cast<char>(bits);
    }
    if (rest != 0) {
        // For a rest of 2, c is 0, so only the first byte is written.
        const uint32_t a = value(in[0]), b = value(in[1]), c = rest == 3 ? value(in[2]) : 0;
        if (((a | b | c) & 0x80) != 0) return false;
        const uint32_t bits = (a << 18) | (b << 12) | (c << 6);
        to[0] = static_cast<char>(bits >> 16);
        if (rest == 3) to[1] = static_cast<char>(bits >> 8);
    }
    // On any failure above, out is left as it was.
    out = std::move(decoded);
    return true;
}

void addEmbeddedFile(const char* path, const char* const* pieces) {
    std::string text;
    for (const char* const* piece = pieces; *piece != nullptr; ++piece) text += *piece;
    std::string compressed;
    if (!decodeBase64(text, compressed)) throw std::runtime_error(std::string("Bad embedded file ") + path);
    std::string content;
    // An empty text yields empty content without calling gunzipString.
    if (!compressed.empty()) gunzipString(compressed, content);
    // Only the first call creates the table, so std::atexit registers the deletion once.
    if (embeddedFiles == nullptr) {
        embeddedFiles = new EmbeddedFileTable();
        std::atexit(destroyEmbeddedFiles);
    }
    // If the path is already in the table, emplace keeps the existing entry and the new content is
    // dropped.
    embeddedFiles->emplace(path, std::move(content));
}
