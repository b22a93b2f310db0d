// Arbitrary bytes as JSON from outside: the shape check and the tree parser behind it. Whatever
// the check lets through must parse into a tree within its bounds, without deep recursion.
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/JsonInput.h"

namespace {

// Values and depth of a tree; the recursion is bounded by the check under test.
void measure(const boost::property_tree::ptree& tree, std::size_t depth, std::size_t& values,
             std::size_t& deepest) {
    ++values;
    if (!tree.empty() && depth + 1 > deepest) deepest = depth + 1;
    for (const auto& child : tree) measure(child.second, depth + 1, values, deepest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    boost::property_tree::ptree tree;
    try {
        jsoninput::readJson(text, tree);
    } catch (const boost::property_tree::json_parser_error&) {
        return 0;
    }
    std::size_t values = 0, deepest = 0;
    measure(tree, 0, values, deepest);
    if (deepest > jsoninput::kMaxDepth || values > jsoninput::kMaxValues) __builtin_trap();
    return 0;
}
