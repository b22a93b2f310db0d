#include "jsonserver/embedded/EmbeddedFiles.h"

#include <boost/archive/iterators/binary_from_base64.hpp>
#include <boost/archive/iterators/transform_width.hpp>
#include <cstdlib>
#include <stdexcept>

#include "core/Gzip.h"

EmbeddedFileTable* embeddedFiles = nullptr;

namespace {

bool isBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

void destroyEmbeddedFiles() {
    delete embeddedFiles;
    embeddedFiles = nullptr;
}

}  // namespace

bool decodeBase64(const std::string& text, std::string& out) {
    using namespace boost::archive::iterators;
    using Decoder = transform_width<binary_from_base64<std::string::const_iterator>, 8, 6>;
    std::string rest = text;
    if (!rest.empty() && rest.back() == '=') rest.pop_back();
    if (!rest.empty() && rest.back() == '=') rest.pop_back();
    // A single leftover character cannot carry a byte; the decoder would read past the end.
    if (rest.size() % 4 == 1) return false;
    for (char c : rest) {
        if (!isBase64Character(c)) return false;
    }
    try {
        out.assign(Decoder(rest.begin()), Decoder(rest.end()));
        out.resize(rest.size() * 6 / 8);  // the trailing bits that fill no byte are not data
    } catch (const std::exception&) {
        return false;
    }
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
