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
    // The embedded web files are decoded at every start, so this is a plain table walk.
    std::size_t size = text.size();
    if (size > 0 && text[size - 1] == '=') --size;
    if (size > 0 && text[size - 1] == '=') --size;
    // A single leftover character cannot carry a byte.
    if (size % 4 == 1) return false;
    std::string decoded;
    decoded.reserve(size * 6 / 8 + 3);
    uint32_t bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const uint8_t value = kBase64.of[static_cast<uint8_t>(text[i])];
        if (value == kNotBase64) return false;
        bits = (bits << 6) | value;
        held += 6;
        if (held >= 8) {
            held -= 8;
            decoded.push_back(static_cast<char>((bits >> held) & 0xFF));
        }
    }
    // The trailing bits that fill no byte are not data.
    out = std::move(decoded);
    return true;
}

void addEmbeddedFile(const char* path, const char* const* pieces) {
    std::string text;
    for (const char* const* piece = pieces; *piece != nullptr; ++piece) text += *piece;
    std::string compressed;
    if (!decodeBase64(text, compressed)) throw std::runtime_error(std::string("Bad embedded file ") + path);
    std::string content;
    if (!compressed.empty()) gunzipString(compressed, content);
    if (embeddedFiles == nullptr) {
        embeddedFiles = new EmbeddedFileTable();
        std::atexit(destroyEmbeddedFiles);
    }
    embeddedFiles->emplace(path, std::move(content));
}
