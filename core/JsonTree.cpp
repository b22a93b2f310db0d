#include "core/JsonTree.h"

#include <charconv>
#include <unordered_map>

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

namespace {
// Copying a prepared empty member allocates its node and child list; making one from scratch
// allocates two more that are freed at once.
const ptree::value_type& emptyMember(const char* staticKey) {
    thread_local std::unordered_map<const char*, ptree::value_type> members;
    auto found = members.find(staticKey);
    // The text is compared too, so a key that was not static after all still comes out right.
    if (found != members.end() && found->second.first != staticKey) {
        members.erase(found);
        found = members.end();
    }
    if (found == members.end())
        found = members.emplace(staticKey, ptree::value_type(staticKey, ptree())).first;
    return found->second;
}
const ptree::value_type& emptyElement() {
    thread_local const ptree::value_type element("", ptree());
    return element;
}
}  // namespace

ptree& appendNode(ptree& parent, const char* staticKey) {
    return parent.push_back(emptyMember(staticKey))->second;
}

ptree& appendLeaf(ptree& parent, const char* staticKey, std::string text) {
    ptree& node = appendNode(parent, staticKey);
    node.data().swap(text);
    return node;
}

ptree& appendElement(ptree& parent) {
    return parent.push_back(emptyElement())->second;
}

ptree& appendElement(ptree& parent, std::string text) {
    ptree& node = appendElement(parent);
    node.data().swap(text);
    return node;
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
