/*
 * Escapes texts into JSON and writes keys and values straight into a growing string. One table
 * built at compile time gives each byte its escape, and both writeEscaped and escapedSize read it,
 * so a measured size matches the bytes later written. TextWriter keeps raw pointers into the
 * string's buffer, makes room before every write, and leaves the string trimmed to its text only
 * after finish().
 */
#include "core/JsonText.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace jsontext {
namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// What becomes of one byte inside a key or a value.
enum Escape : unsigned char {
    COPY,       // copied unchanged
    UNICODE,    // \u00XX
    BACKSPACE,  // the control bytes with a short form
    FORM_FEED,
    LINE_FEED,
    CARRIAGE_RETURN,
    TAB,
    SLASH,
    QUOTE,
    BACKSLASH,
};

constexpr std::array<Escape, 256> makeEscapes() {
    std::array<Escape, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const bool copied =
            c == 0x20 || c == 0x21 || (c >= 0x23 && c <= 0x2E) || (c >= 0x30 && c <= 0x5B) || c >= 0x5D;
        table[c] = copied ? COPY : UNICODE;
    }
    table['\b'] = BACKSPACE;
    table['\f'] = FORM_FEED;
    table['\n'] = LINE_FEED;
    table['\r'] = CARRIAGE_RETURN;
    table['\t'] = TAB;
    table['/'] = SLASH;
    table['"'] = QUOTE;
    table['\\'] = BACKSLASH;
    return table;
}

constexpr std::array<Escape, 256> kEscapes = makeEscapes();

template <bool kValue>
char* writeEscaped(char* p, const char* text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const Escape e = kEscapes[c];
        if (e == COPY) {
            *p++ = static_cast<char>(c);
            continue;
        }
        *p++ = '\\';
        switch (e) {
            case BACKSPACE:
            case FORM_FEED:
            case LINE_FEED:
            case CARRIAGE_RETURN: {
                if (kValue) *p++ = '\\';
                *p++ = e == BACKSPACE ? 'b' : e == FORM_FEED ? 'f' : e == LINE_FEED ? 'n' : 'r';
                break;
            }
            case TAB:
                if (!kValue) {
                    *p++ = 't';
                    break;
                }
                [[fallthrough]];
            case UNICODE:
                *p++ = 'u';
                *p++ = '0';
                *p++ = '0';
                *p++ = kHexDigits[(c >> 4) & 0x0F];
                *p++ = kHexDigits[c & 0x0F];
                break;
            case SLASH:
                *p++ = '/';
                break;
            case QUOTE:
                *p++ = '"';
                break;
            default:  // BACKSLASH
                *p++ = '\\';
                break;
        }
    }
    return p;
}

// Must count exactly what writeEscaped<kValue> writes for each class, because TextWriter reserves
// only this much for long texts: 3 against 2 for the four line breaks, 6 against 2 for a tab.
template <bool kValue>
std::size_t escapedSize(const char* text, std::size_t size) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < size; ++i) {
        switch (kEscapes[static_cast<unsigned char>(text[i])]) {
            case COPY:
                total += 1;
                break;
            case BACKSPACE:
            case FORM_FEED:
            case LINE_FEED:
            case CARRIAGE_RETURN:
                total += kValue ? 3 : 2;
                break;
            case TAB:
                total += kValue ? 6 : 2;
                break;
            case UNICODE:
                total += 6;
                break;
            default:  // slash, quote, backslash
                total += 2;
                break;
        }
    }
    return total;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?
bool isJsonNumber(const char* text, std::size_t n) {
    std::size_t i = 0;
    if (i < n && text[i] == '-') ++i;
    if (i >= n || !isDigit(text[i])) return false;
    // A leading zero ends the integer part, so "012" stops at the 1, which is not a point, and is
    // refused; "-0.5" passes, while "1." and ".5" do not.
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

bool isBoolean(const char* text, std::size_t n) {
    return (n == 4 && std::memcmp(text, "true", 4) == 0) || (n == 5 && std::memcmp(text, "false", 5) == 0);
}

// The first room a writer takes.
constexpr std::size_t kFirstSize = 256;
// A value written in two pieces is joined here when it fits.
constexpr std::size_t kJoinedOnStack = 256;

}  // namespace

bool sentBare(const char* text, std::size_t size) {
    return size != 0 && (isJsonNumber(text, size) || isBoolean(text, size));
}

char* escapeKey(char* out, const char* text, std::size_t size) {
    return writeEscaped<false>(out, text, size);
}

char* escapeValue(char* out, const char* text, std::size_t size) {
    return writeEscaped<true>(out, text, size);
}

std::size_t escapedKeySize(const char* text, std::size_t size) {
    return escapedSize<false>(text, size);
}

std::size_t escapedValueSize(const char* text, std::size_t size) {
    return escapedSize<true>(text, size);
}

// The string is enlarged at once to at least 256 bytes past its old end, or to its whole capacity
// if that is larger, so the first writes need no growing; bytes past pos are scratch until
// finish().
TextWriter::TextWriter(std::string& out) : text(out) {
    const std::size_t start = text.size();
    text.resize(std::max(text.capacity(), start + kFirstSize));
    base = &text[0];
    pos = base + start;
    end = base + text.size();
}

// Doubling keeps many small writes cheap overall; resize may move the buffer, so all three
// pointers are taken again from the count of used bytes.
void TextWriter::grow(std::size_t bytes) {
    const std::size_t used = static_cast<std::size_t>(pos - base);
    text.resize(std::max(text.size() * 2, used + bytes));
    base = &text[0];
    pos = base + used;
    end = base + text.size();
}

void TextWriter::raw(const char* piece, std::size_t size) {
    room(size);
    std::memcpy(pos, piece, size);
    pos += size;
}

// The 3 extra bytes hold the two quotes and, for a key, the colon. A 10-byte key reserves 10 × 6 +
// 3 = 63 bytes without being read, while a text over 64 KiB is walked once more to be measured.
void TextWriter::roomQuoted(const char* piece, std::size_t size, bool isKey) {
    if (size > kExactRoomFrom) {
        room((isKey ? escapedKeySize(piece, size) : escapedValueSize(piece, size)) + 3);
    } else {
        room(size * kMaxEscapeBytes + 3);
    }
}

void TextWriter::key(const char* name, std::size_t size) {
    roomQuoted(name, size, true);
    *pos++ = '"';
    pos = escapeKey(pos, name, size);
    *pos++ = '"';
    *pos++ = ':';
}

void TextWriter::key(const char* name) {
    key(name, std::strlen(name));
}

void TextWriter::value(const char* piece, std::size_t size) {
    if (sentBare(piece, size)) {
        raw(piece, size);
        return;
    }
    roomQuoted(piece, size, false);
    *pos++ = '"';
    pos = escapeValue(pos, piece, size);
    *pos++ = '"';
}

// The pieces are joined before sentBare decides, since only the whole text can be judged: "-" and
// "12" are each quoted alone, but together they form the bare number -12.
void TextWriter::value(const char* head, std::size_t headSize, const char* tail, std::size_t tailSize) {
    if (headSize + tailSize <= kJoinedOnStack) {
        char joined[kJoinedOnStack];
        std::memcpy(joined, head, headSize);
        std::memcpy(joined + headSize, tail, tailSize);
        value(joined, headSize + tailSize);
        return;
    }
    std::string joined;
    joined.reserve(headSize + tailSize);
    joined.append(head, headSize).append(tail, tailSize);
    value(joined);
}

void TextWriter::finish() {
    text.resize(static_cast<std::size_t>(pos - base));
    base = pos = end = &text[0] + text.size();
}

}  // namespace jsontext
