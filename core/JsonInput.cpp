#include "core/JsonInput.h"

#include <boost/property_tree/json_parser.hpp>
#include <istream>
#include <streambuf>

namespace jsoninput {

namespace {

// A read-only stream buffer over a text that stays where it is.
class TextReader : public std::streambuf {
  public:
    explicit TextReader(const std::string& text) {
        char* begin = const_cast<char*>(text.data());
        setg(begin, begin, begin + text.size());
    }
};

[[noreturn]] void refuse(const std::string& what, std::size_t line) {
    throw boost::property_tree::json_parser_error(what, "", static_cast<unsigned long>(line));
}

}  // namespace

void checkShape(const char* text, std::size_t size) {
    std::size_t depth = 0;
    // Each value but the first follows a comma or opens a container, so this bounds them.
    std::size_t values = 1;
    std::size_t line = 1;
    bool inString = false;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (c == '\n') ++line;
        if (inString) {
            if (c == '\\') {
                ++i;  // the escaped byte cannot end the string
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                if (++depth > kMaxDepth) refuse("nested deeper than " + std::to_string(kMaxDepth), line);
                [[fallthrough]];
            case ',':
                if (++values > kMaxValues)
                    refuse("more than " + std::to_string(kMaxValues) + " values", line);
                break;
            case ']':
            case '}':
                // A stray closer is the parser's to refuse; it never lowers the count below zero.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
}

void readJson(const std::string& text, boost::property_tree::ptree& tree) {
    checkShape(text.data(), text.size());
    // Read in place: a string stream would copy the text first, and a reply may take MiBs.
    TextReader reader(text);
    std::istream stream(&reader);
    boost::property_tree::read_json(stream, tree);
}

}  // namespace jsoninput
