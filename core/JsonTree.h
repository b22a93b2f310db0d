#pragma once

#include <boost/property_tree/ptree.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

// Building JSON reply trees. Every value is text; the JSON writer sends numeric texts and
// true/false bare, so the number texts here decide what the client receives.
namespace jsontree {

using ptree = boost::property_tree::ptree;

// Single-precision values: 8 significant digits, general notation.
std::string floatText(float value);
// Double-precision values: 17 significant digits, general notation.
std::string doubleText(double value);
// General notation with the given number of significant digits ("%.*g").
std::string generalText(double value, int precision);
// Fixed notation with 5 digits after the point (positions).
std::string fixed5Text(double value);

// The same number texts written at `out`, which has room for kNumberChars bytes; each returns the
// end of the text. For replies written straight to text.
constexpr std::size_t kNumberChars = 330;  // the largest double in fixed notation
char* generalChars(char* out, double value, int precision);
char* floatChars(char* out, float value);
char* fixed5Chars(char* out, double value);

inline std::string boolText(bool value) {
    return value ? "true" : "false";
}

// Appends a member (an array element when the key is empty) holding `text`. Unlike put it
// neither parses a path nor looks for an existing member, which matters for large replies.
ptree& appendLeaf(ptree& parent, const std::string& key, std::string text);
// Appends an empty member and returns it for filling; an empty node is written as "".
ptree& appendNode(ptree& parent, const std::string& key);
// The same for a key that usually has static storage (a literal or a table entry): the empty
// member is made once per key and thread and copied, which halves the allocations of large
// replies. Any other key still comes out right, at the cost of making its member again.
ptree& appendLeaf(ptree& parent, const char* staticKey, std::string text);
ptree& appendNode(ptree& parent, const char* staticKey);
// An array element: a member with the empty key.
ptree& appendElement(ptree& parent, std::string text);
ptree& appendElement(ptree& parent);

// Moves `child` into a new member without copying its subtree; `child` is left empty.
ptree& appendMoved(ptree& parent, const std::string& key, ptree& child);

}  // namespace jsontree
