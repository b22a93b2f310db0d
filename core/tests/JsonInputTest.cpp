#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <string>

#include "core/JsonInput.h"

using boost::property_tree::json_parser_error;
using boost::property_tree::ptree;

namespace {

// `depth` arrays or objects around a value.
std::string nested(std::size_t depth, bool objects) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += objects ? "{\"a\":" : "[";
    text += "1";
    for (std::size_t i = 0; i < depth; ++i) text += objects ? "}" : "]";
    return text;
}

// An array of `count` values, the array itself included.
std::string wide(std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 1; i < count; ++i) text += i == 1 ? "0" : ",0";
    return text + "]";
}

std::size_t depthOf(const ptree& tree) {
    std::size_t deepest = 0;
    for (const auto& child : tree) deepest = std::max(deepest, depthOf(child.second));
    return tree.empty() ? 0 : deepest + 1;
}

std::string refusal(const std::string& text) {
    try {
        ptree tree;
        jsoninput::readJson(text, tree);
    } catch (const json_parser_error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(JsonInputTest, ReadsWhatFitsTheBounds) {
    const std::string cases[] = {
        R"({"req":"api","data":{"api":"airport","q":"EDDF"}})",
        nested(jsoninput::kMaxDepth, true),
        nested(jsoninput::kMaxDepth, false),
        wide(jsoninput::kMaxValues),
        // Brackets, commas and escaped quotes inside texts are not structure.
        "{\"a\":\"" + std::string(200, '[') + std::string(20000, ',') + "\\\"{{{\",\"b\":\"\\\\\"}",
        "[\"\\\\\\\"[[[\",1]",
        "{\"[[[[\":{\"{{{{\":2}}",
    };
    for (const std::string& text : cases) {
        ptree tree;
        EXPECT_NO_THROW(jsoninput::readJson(text, tree)) << text.substr(0, 80);
        EXPECT_LE(depthOf(tree), jsoninput::kMaxDepth);
    }
    ptree tree;
    jsoninput::readJson("{\"a\":\"x]}\\\"\",\"b\":[1,{\"c\":\"2\"}]}", tree);
    EXPECT_EQ(tree.get<std::string>("a"), "x]}\"");
    EXPECT_EQ(tree.get_child("b").back().second.get<std::string>("c"), "2");
}

TEST(JsonInputTest, RefusesDeepOrWideTextBeforeParsingIt) {
    struct Case {
        std::string text;
        std::string what;
    };
    const std::string deep = "nested deeper than 64";
    const std::string many = "more than 10000 values";
    const Case cases[] = {
        {nested(jsoninput::kMaxDepth + 1, true), "<unspecified file>(1): " + deep},
        {nested(jsoninput::kMaxDepth + 1, false), "<unspecified file>(1): " + deep},
        // What a hostile client or service sends: far too deep to parse on any stack.
        {nested(100000, true), "<unspecified file>(1): " + deep},
        {std::string(100000, '['), "<unspecified file>(1): " + deep},
        {"\n\n" + std::string(100000, '{'), "<unspecified file>(3): " + deep},
        // Unbalanced closers do not make room for more openers.
        {"]]]]" + std::string(65, '['), "<unspecified file>(1): " + deep},
        {wide(jsoninput::kMaxValues + 1), "<unspecified file>(1): " + many},
        {"{" + std::string(20000, ','), "<unspecified file>(1): " + many},
        // A text with a quote that never closes hides nothing from the parser, which refuses it.
        {"[\"" + std::string(100000, '['), "<unspecified file>(1): unterminated string"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.text), c.what) << c.text.substr(0, 80);
}

TEST(JsonInputTest, OtherFaultsAreTheParsersOwn) {
    EXPECT_EQ(refusal(""), "<unspecified file>(1): expected value");
    EXPECT_EQ(refusal("{"), "<unspecified file>(1): expected key string");
    EXPECT_EQ(refusal("[1]]"), "<unspecified file>(1): garbage after data");
}
