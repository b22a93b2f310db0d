#include "jsonserver/src/json_parser_write.h"

#include <boost/property_tree/json_parser/error.hpp>
#include <string>

namespace {

using boost::property_tree::ptree;

const char kHexDigits[] = "0123456789ABCDEF";

bool copiedUnchanged(unsigned char c) {
    return c == 0x20 || c == 0x21 || (c >= 0x23 && c <= 0x2E) || (c >= 0x30 && c <= 0x5B) || c >= 0x5D;
}

void appendUnicodeEscape(std::string& out, unsigned char c) {
    out += "\\u00";
    out += kHexDigits[(c >> 4) & 0x0F];
    out += kHexDigits[c & 0x0F];
}

// Most texts need no escaping at all; they are copied in one piece.
bool needsEscaping(const std::string& text) {
    for (char ch : text) {
        if (!copiedUnchanged(static_cast<unsigned char>(ch))) return true;
    }
    return false;
}

// How a kind of text spells the control characters with a short escape; nullptr: "\u00XX".
struct ControlEscapes {
    const char* backspace;
    const char* formFeed;
    const char* lineFeed;
    const char* carriageReturn;
    const char* tab;
};

const ControlEscapes kKeyEscapes{"\\b", "\\f", "\\n", "\\r", "\\t"};
// Line breaks reach the client as a backslash and a letter: the page splits weather texts on them.
const ControlEscapes kValueEscapes{"\\\\b", "\\\\f", "\\\\n", "\\\\r", nullptr};

const char* shortEscape(unsigned char c, const ControlEscapes& controls) {
    switch (c) {
        case '\b':
            return controls.backspace;
        case '\f':
            return controls.formFeed;
        case '\n':
            return controls.lineFeed;
        case '\r':
            return controls.carriageReturn;
        case '\t':
            return controls.tab;
        case '/':
            return "\\/";
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        default:
            return nullptr;
    }
}

void appendEscaped(std::string& out, const std::string& text, const ControlEscapes& controls) {
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (copiedUnchanged(c)) {
            out += ch;
            continue;
        }
        const char* escape = shortEscape(c, controls);
        if (escape != nullptr) {
            out += escape;
        } else {
            appendUnicodeEscape(out, c);
        }
    }
}

void appendEscapedKey(std::string& out, const std::string& text) {
    if (!needsEscaping(text)) {
        out += text;
        return;
    }
    appendEscaped(out, text, kKeyEscapes);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A JSON number without exponent: -?(0|[1-9][0-9]*)(\.[0-9]+)?. Texts such as "-", "." or "1."
// would be invalid JSON if sent bare, so they stay strings.
bool isJsonNumber(const std::string& text) {
    size_t i = 0;
    const size_t n = text.size();
    if (i < n && text[i] == '-') ++i;
    if (i >= n || !isDigit(text[i])) return false;
    if (text[i] == '0') {
        ++i;
    } else {
        while (i < n && isDigit(text[i])) ++i;
    }
    if (i == n) return true;
    if (text[i] != '.') return false;
    ++i;
    if (i >= n || !isDigit(text[i])) return false;
    while (i < n && isDigit(text[i])) ++i;
    return i == n;
}

void appendValue(std::string& out, const std::string& data) {
    if (data.empty()) {
        out += "\"\"";
    } else if (!needsEscaping(data)) {
        // Escaping changes nothing, so the number and boolean tests can look at the data itself.
        if (data == "true" || data == "false" || isJsonNumber(data)) {
            out += data;
        } else {
            out += '"';
            out += data;
            out += '"';
        }
    } else {
        // An escaped text always holds a backslash: never a number or a boolean.
        out += '"';
        appendEscaped(out, data, kValueEscapes);
        out += '"';
    }
}

bool allKeysEmpty(const ptree& node) {
    for (const auto& child : node) {
        if (!child.first.empty()) return false;
    }
    return true;
}

}  // namespace

bool verifyJson(const ptree& node, int depth) {
    if (depth == 0 && !node.data().empty()) return false;
    if (!node.data().empty() && !node.empty()) return false;
    for (const auto& child : node) {
        if (!verifyJson(child.second, depth + 1)) return false;
    }
    return true;
}

namespace {

// The text is gathered in one string and handed to the stream once: per-character stream
// operations cost more than the rest of the writer for large replies.
void appendJsonNode(std::string& out, const ptree& node, int indent) {
    if (indent > 0 && node.empty()) {
        appendValue(out, node.data());
    } else if (indent > 0 && allKeysEmpty(node)) {
        out += '[';
        bool first = true;
        for (const auto& child : node) {
            if (!first) out += ',';
            first = false;
            appendJsonNode(out, child.second, indent + 1);
        }
        out += ']';
    } else {
        out += '{';
        bool first = true;
        for (const auto& child : node) {
            if (!first) out += ',';
            first = false;
            out += '"';
            appendEscapedKey(out, child.first);
            out += "\":";
            appendJsonNode(out, child.second, indent + 1);
        }
        out += '}';
    }
}

}  // namespace

void writeJsonNode(std::ostream& stream, const ptree& node, int indent) {
    std::string out;
    appendJsonNode(out, node, indent);
    stream.write(out.data(), static_cast<std::streamsize>(out.size()));
}

void writeJsonText(std::string& out, const ptree& tree) {
    using boost::property_tree::json_parser::json_parser_error;
    if (!verifyJson(tree, 0)) {
        throw json_parser_error("ptree contains data that cannot be represented in JSON format", "", 0);
    }
    out.clear();
    appendJsonNode(out, tree, 0);
    out += '\n';
}

void write_json_internal_tiny(std::ostream& stream, const ptree& tree) {
    using boost::property_tree::json_parser::json_parser_error;
    std::string out;
    writeJsonText(out, tree);
    stream.write(out.data(), static_cast<std::streamsize>(out.size()));
    stream.flush();
    if (!stream.good()) throw json_parser_error("write error", "", 0);
}
