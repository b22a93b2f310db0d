#include "core/JsonTree.h"

#include <charconv>

namespace jsontree {

std::string generalText(double value, int precision) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    return std::string(buffer, result.ptr);
}

std::string floatText(float value) {
    return generalText(value, 8);
}

std::string doubleText(double value) {
    return generalText(value, 17);
}

std::string fixed5Text(double value) {
    // Room for the largest double in fixed notation.
    char buffer[330];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 5);
    return std::string(buffer, result.ptr);
}

ptree& appendNode(ptree& parent, const std::string& key) {
    return parent.push_back(ptree::value_type(key, ptree()))->second;
}

ptree& appendLeaf(ptree& parent, const std::string& key, std::string text) {
    ptree& node = appendNode(parent, key);
    node.data().swap(text);
    return node;
}

ptree& appendMoved(ptree& parent, const std::string& key, ptree& child) {
    ptree& node = appendNode(parent, key);
    node.swap(child);
    return node;
}

}  // namespace jsontree
