#pragma once

// JSON text from outside the process (the bodies of "/json" requests, the replies of the
// outside services) read into a property tree. The tree parser recurses once per nesting level
// and builds a node of a few hundred bytes for every value, so the text is measured first and
// refused when it nests deeper, or holds more values, than anything the page or the services
// send: no text can then exhaust a thread's stack or blow a small text up into a huge tree.

#include <boost/property_tree/ptree.hpp>
#include <cstddef>
#include <string>

namespace jsoninput {

// The page's requests nest three or four levels, the services' replies a few more.
constexpr std::size_t kMaxDepth = 64;
// The page's requests hold a handful of values, the services' JSON replies a few dozen.
constexpr std::size_t kMaxValues = 10000;

// Throws json_parser_error, as the parser does for text it cannot read, when the arrays and
// objects of the text nest deeper than kMaxDepth or it holds more than kMaxValues values.
// Counts only outside strings, so brackets and commas inside texts are harmless.
void checkShape(const char* text, std::size_t size);

// checkShape, then the property-tree JSON reader; throws json_parser_error on either failure.
void readJson(const std::string& text, boost::property_tree::ptree& tree);

}  // namespace jsoninput
