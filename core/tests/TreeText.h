#pragma once

#include <boost/property_tree/ptree.hpp>
#include <string>

// A compact text of a reply tree in the JSON writer's shape, with every value's text bare
// (an empty value as ""), so tests can compare whole trees, order and texts included.
inline std::string treeText(const boost::property_tree::ptree& node, bool root = true) {
    if (!root && node.empty()) return node.data().empty() ? "\"\"" : node.data();
    bool array = !root;
    for (const auto& child : node)
        if (!child.first.empty()) array = false;
    std::string out = array ? "[" : "{";
    bool first = true;
    for (const auto& child : node) {
        if (!first) out += ',';
        first = false;
        if (!array) out += child.first + ':';
        out += treeText(child.second, false);
    }
    out += array ? "]" : "}";
    return out;
}
