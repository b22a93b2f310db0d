#pragma once

// The rules of the JSON text every reply is written in, shared by the writer of reply trees and
// by the replies written straight to text: which value texts go out bare, and how keys and the
// other values are escaped. Values are held as text, so these rules decide what a client gets.

#include <cstddef>
#include <string>

namespace jsontext {

// A JSON number without exponent, or true or false: sent bare. Every other text, the empty one
// among them, is sent in quotes. Texts such as "-", "." or "1." would be invalid JSON bare.
bool sentBare(const char* text, std::size_t size);

// The longest escape of one byte: \u00XX.
constexpr std::size_t kMaxEscapeBytes = 6;
// From this length on a text is measured before it is written, so that a long one takes the room
// it needs rather than six times its size.
constexpr std::size_t kExactRoomFrom = 64 * 1024;

// Writes the escaped text at `out` (room for kMaxEscapeBytes per byte) and returns its end. Keys
// spell the control bytes the usual way; values double the backslash of the four line break
// escapes, because the page splits weather texts on a backslash and a letter, and write a tab
// as \u0009.
char* escapeKey(char* out, const char* text, std::size_t size);
char* escapeValue(char* out, const char* text, std::size_t size);
// The bytes escapeKey and escapeValue make of the text.
std::size_t escapedKeySize(const char* text, std::size_t size);
std::size_t escapedValueSize(const char* text, std::size_t size);

// JSON text appended to a string, for replies written without a tree: keys and values come out
// as the tree writer writes the same members. The caller places the punctuation.
class TextWriter {
  public:
    // Appends after what `out` holds; finish() trims the string to the text's end.
    explicit TextWriter(std::string& out);
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    void put(char c) {
        room(1);
        *pos++ = c;
    }
    void raw(const char* text, std::size_t size);
    // "name":
    void key(const char* name, std::size_t size);
    void key(const char* name);
    // The text bare when sentBare, else quoted and escaped.
    void value(const char* text, std::size_t size);
    void value(const std::string& text) { value(text.data(), text.size()); }
    // The value whose text is `head` followed by `tail`.
    void value(const char* head, std::size_t headSize, const char* tail, std::size_t tailSize);

    void finish();

  private:
    void room(std::size_t bytes) {
        if (static_cast<std::size_t>(end - pos) < bytes) grow(bytes);
    }
    void grow(std::size_t bytes);
    // Room for the text quoted: the worst case for a short one, its exact size for a long one.
    void roomQuoted(const char* text, std::size_t size, bool isKey);

    std::string& text;
    char* base;
    char* pos;
    char* end;
};

}  // namespace jsontext
