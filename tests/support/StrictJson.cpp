/*
 * Validates JSON with a recursive-descent checker that walks the text once with a single cursor
 * and builds nothing. Each grammar method starts at the cursor, moves it past what it accepted,
 * and returns false at the first mismatch. That leaves the cursor at the fault for the error
 * message. Nesting depth is passed as an argument and capped, so deeply nested input fails instead
 * of recursing without bound.
 */
#include "support/StrictJson.h"

#include <cctype>

namespace testsupport {
namespace {

// Deep enough for any reply; a bound so that hostile text cannot exhaust the stack.
constexpr int kMaxDepth = 64;

class Checker {
  public:
    explicit Checker(const std::string& text) : s(text) {}

    bool document(std::string* error) {
        space();
        // The comma operator skips trailing white space before the end check. So "1 " passes,
        // while "1 2" fails with the cursor on the "2".
        const bool ok = value(0) && (space(), at == s.size());
        // The cursor never passes the end, so the snippet is up to 40 bytes from the failure point
        // and empty when the text ran out.
        if (!ok && error) *error = "invalid JSON near byte " + std::to_string(at) + ": " + s.substr(at, 40);
        return ok;
    }

  private:
    bool value(int depth) {
        // The top value has depth 0 and each container member is one deeper, so a value inside
        // more than 64 containers is refused.
        if (at >= s.size() || depth > kMaxDepth) return false;
        switch (s[at]) {
            case '{':
                return object(depth);
            case '[':
                return array(depth);
            case '"':
                return string();
            case 't':
                return word("true");
            case 'f':
                return word("false");
            case 'n':
                return word("null");
            default:
                // Everything else must parse as a number. A bare word or stray character fails
                // here because it starts with neither a digit nor a minus.
                return number();
        }
    }
    bool object(int depth) {
        ++at;
        space();
        // An empty object is accepted right after the brace. Otherwise a trailing comma before the
        // closing brace fails, because the loop then requires a string key.
        if (take('}')) return true;
        do {
            space();
            if (!string()) return false;
            space();
            if (!take(':')) return false;
            space();
            if (!value(depth + 1)) return false;
            space();
        } while (take(','));
        return take('}');
    }
    bool array(int depth) {
        ++at;
        space();
        if (take(']')) return true;
        do {
            space();
            if (!value(depth + 1)) return false;
            space();
        } while (take(','));
        return take(']');
    }
    bool string() {
        if (!take('"')) return false;
        while (at < s.size()) {
            const unsigned char c = static_cast<unsigned char>(s[at++]);
            if (c == '"') return true;
            // Raw control characters below 0x20 are refused. Bytes of 0x80 and above pass
            // unchecked, so UTF-8 validity is not enforced.
            if (c < 0x20) return false;
            if (c != '\\') continue;
            if (at >= s.size()) return false;
            const char e = s[at++];
            if (e == 'u') {
                for (int i = 0; i < 4; ++i, ++at)
                    if (at >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[at]))) return false;
            } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
                return false;
            }
        }
        // The text ended before a closing quote.
        return false;
    }
    bool number() {
        take('-');
        // After a leading zero no more digits are read. So "012" stops after "0", and the end
        // check in document fails on "12".
        if (take('0')) {
            // no further leading digits
        } else if (!digits()) {
            return false;
        }
        // A dot needs at least one digit after it, e.g. "1." fails and "1.5" passes. The same
        // holds for the exponent, so "1e" and "1e+" fail.
        if (take('.') && !digits()) return false;
        if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
            ++at;
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        return true;
    }
    bool digits() {
        const std::size_t start = at;
        while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) ++at;
        return at > start;
    }
    bool word(const char* w) {
        const std::string expected(w);
        // compare clamps its length at the end of the text, so a cut-off word such as a final "tr"
        // fails without reading past the end.
        if (s.compare(at, expected.size(), expected) != 0) return false;
        at += expected.size();
        return true;
    }
    bool take(char c) {
        if (at < s.size() && s[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    void space() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r')) ++at;
    }

    const std::string& s;
    std::size_t at = 0;
};

}  // namespace

bool isStrictJson(const std::string& text, std::string* error) {
    return Checker(text).document(error);
}

}  // namespace testsupport
