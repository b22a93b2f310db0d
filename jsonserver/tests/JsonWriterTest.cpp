/*
 * Tests the compact JSON writer and the text writers that share its rules.
 * write_json_internal_tiny streams a ptree with no spaces and a final newline. writeJsonNode
 * writes one node at a given depth. writeJsonText replaces a string with the same bytes,
 * optionally under a length bound, and leaves the string untouched on any error.
 * jsontext::TextWriter appends keys and values straight to a string. The cases cover which values
 * go bare, the different escapes for keys and values, the choice between array and object, trees
 * JSON cannot hold, long texts, bounds, and long arrays written in groups.
 */
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser/error.hpp>
#include <boost/property_tree/ptree.hpp>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/JsonText.h"
#include "jsonserver/src/json_parser_write.h"

using boost::property_tree::ptree;

namespace {

std::string written(const ptree& tree) {
    std::ostringstream out;
    write_json_internal_tiny(out, tree);
    return out.str();
}

// A root with one member "v" holding the given value text.
std::string writtenValue(const std::string& value) {
    ptree tree;
    // The member sits at depth 1, where a leaf is written as a value under the value rule.
    tree.put_child("v", ptree(value));
    return written(tree);
}

struct ValueCase {
    std::string value;
    std::string json;  // what follows "v": in the written object
};

}  // namespace

TEST(JsonWriterTest, WritesValuesBareOnlyWhenTheyAreJsonNumbersOrBooleans) {
    // A value goes bare only if it is lowercase true or false, or a JSON number without exponent
    // or plus sign: an optional minus, then 0 or digits not starting with 0, then optionally a
    // point and at least one digit. So "-0" and "0.25" are bare, while "042", "1." and "-.5" are
    // quoted, as are "" and "null".
    const std::vector<ValueCase> cases = {
        {"", "\"\""},
        {"OK", "\"OK\""},
        {"42", "42"},
        {"70", "70"},
        {"0", "0"},
        {"0.5", "0.5"},
        {"0.25", "0.25"},
        {"-12.5", "-12.5"},
        {"-0", "-0"},
        {"-0.5", "-0.5"},
        {"1234567890123", "1234567890123"},
        {"true", "true"},
        {"false", "false"},
        {"TRUE", "\"TRUE\""},
        {"True", "\"True\""},
        {"null", "\"null\""},
        {"042", "\"042\""},
        {"007", "\"007\""},
        {"00", "\"00\""},
        {"01", "\"01\""},
        {"0-", "\"0-\""},
        {"1.5e3", "\"1.5e3\""},
        {"1e5", "\"1e5\""},
        {"+1", "\"+1\""},
        {"0x1F", "\"0x1F\""},
        {" 1", "\" 1\""},
        {"1 ", "\"1 \""},
        {"1-2", "\"1-2\""},
        {"1.2.3", "\"1.2.3\""},
        {"--1", "\"--1\""},
        // Texts the plain digits-points-minus rule would send bare, which would not be JSON.
        {"-", "\"-\""},
        {".", "\".\""},
        {"1.", "\"1.\""},
        {".5", "\".5\""},
        {"0.", "\"0.\""},
        {"-01", "\"-01\""},
        {"-.5", "\"-.5\""},
        {"-1.", "\"-1.\""},
    };
    for (const ValueCase& c : cases) {
        EXPECT_EQ(writtenValue(c.value), "{\"v\":" + c.json + "}\n") << "value [" << c.value << "]";
    }
}

TEST(JsonWriterTest, EscapesValuesWithDoubledBackslashLineBreaks) {
    const std::vector<ValueCase> cases = {
        {"a/b", "\"a\\/b\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\b", "\"a\\\\b\""},
        {"a\nb", "\"a\\\\nb\""},
        {"a\rb", "\"a\\\\rb\""},
        {"a\bb", "\"a\\\\bb\""},
        {"a\fb", "\"a\\\\fb\""},
        {"a\tb", "\"a\\u0009b\""},
        {std::string("a\x01", 2), "\"a\\u0001\""},
        {std::string("a\x1f", 2), "\"a\\u001F\""},
        {std::string(1, '\0'), "\"\\u0000\""},
        {"\x7f", "\"\x7f\""},
        {"Zürich ✈", "\"Zürich ✈\""},
        {"a b!#$%&'()*+,-.:;<=>?@[]^_`{|}~", "\"a b!#$%&'()*+,-.:;<=>?@[]^_`{|}~\""},
    };
    for (const ValueCase& c : cases) {
        EXPECT_EQ(writtenValue(c.value), "{\"v\":" + c.json + "}\n") << "value [" << c.value << "]";
    }
}

TEST(JsonWriterTest, EscapesKeysWithSingleBackslashShortForms) {
    // Keys use the single-backslash short forms for the same bytes, tab included as \t, unlike
    // values.
    const std::vector<ValueCase> cases = {
        {"a\nb", "\"a\\nb\""},  {"a\rb", "\"a\\rb\""},  {"a\bb", "\"a\\bb\""},
        {"a\fb", "\"a\\fb\""},  {"a\tb", "\"a\\tb\""},  {"a/b", "\"a\\/b\""},
        {"a\"b", "\"a\\\"b\""}, {"a\\b", "\"a\\\\b\""}, {std::string("\x02", 1), "\"\\u0002\""},
        {"ü", "\"ü\""},
    };
    for (const ValueCase& c : cases) {
        ptree tree;
        tree.push_back(ptree::value_type(c.value, ptree("1")));
        EXPECT_EQ(written(tree), "{" + c.json + ":1}\n") << "key [" << c.value << "]";
    }
}

TEST(JsonWriterTest, WritesEmptyRootAndStatus) {
    EXPECT_EQ(written(ptree()), "{}\n");
    ptree tree;
    tree.put("status", "OK");
    EXPECT_EQ(written(tree), "{\"status\":\"OK\"}\n");
}

TEST(JsonWriterTest, WritesChildrenWithEmptyKeysAsArray) {
    ptree list;
    // Below the root, children that all have empty keys form an array, and each element follows
    // the value rule.
    list.push_back(ptree::value_type("", ptree("1")));
    list.push_back(ptree::value_type("", ptree("4")));
    list.push_back(ptree::value_type("", ptree("Web Log Disabled.")));
    ptree tree;
    tree.put("status", "OK");
    tree.add_child("stats", list);
    EXPECT_EQ(written(tree), "{\"status\":\"OK\",\"stats\":[1,4,\"Web Log Disabled.\"]}\n");
}

TEST(JsonWriterTest, WritesRootWithEmptyKeysAsObject) {
    ptree tree;
    // At the root, empty keys still give an object with "" as each key.
    tree.push_back(ptree::value_type("", ptree("1")));
    tree.push_back(ptree::value_type("", ptree("x")));
    EXPECT_EQ(written(tree), "{\"\":1,\"\":\"x\"}\n");
}

TEST(JsonWriterTest, WritesNestedObjectsArraysAndDuplicateKeysInOrder) {
    ptree inner;
    inner.put("a", "1");
    inner.add("a", "2");
    ptree row;
    row.push_back(ptree::value_type("", ptree("true")));
    ptree rows;
    rows.push_back(ptree::value_type("", row));
    rows.push_back(ptree::value_type("", inner));
    ptree tree;
    tree.add_child("o", inner);
    tree.add_child("r", rows);
    // An empty child node is written as the empty string value, not as {}.
    tree.put_child("e", ptree());
    // Duplicate keys are kept in their order, both inside an object and where an object appears as
    // an array element.
    EXPECT_EQ(written(tree), "{\"o\":{\"a\":1,\"a\":2},\"r\":[[true],{\"a\":1,\"a\":2}],\"e\":\"\"}\n");
}

TEST(JsonWriterTest, RejectsDataThatIsNotJsonAndWritesNothing) {
    using boost::property_tree::json_parser::json_parser_error;
    // Three shapes JSON cannot hold: a root with data, a node with both data and a child, and the
    // same three levels down.
    ptree rootWithData("x");
    ptree mixed;
    mixed.put("a", "1");
    mixed.put("a.b", "2");  // "a" now holds data and a child
    ptree deep;
    deep.put("x.y.z", "1");
    deep.get_child("x.y").data() = "oops";
    for (const ptree* tree : {&rootWithData, &mixed, &deep}) {
        std::ostringstream out;
        try {
            write_json_internal_tiny(out, *tree);
            ADD_FAILURE() << "no exception";
        } catch (const json_parser_error& e) {
            EXPECT_EQ(e.message(), "ptree contains data that cannot be represented in JSON format");
            EXPECT_EQ(e.line(), 0u);
            EXPECT_EQ(e.filename(), "");
        }
        // The tree is checked before writing, so nothing reaches the stream.
        EXPECT_EQ(out.str(), "");
    }
    // verifyJson takes the node's depth: at depth 0 any data fails, while a leaf with data below
    // the root passes.
    EXPECT_FALSE(verifyJson(rootWithData, 0));
    EXPECT_TRUE(verifyJson(ptree("x"), 1));
    EXPECT_TRUE(verifyJson(deep.get_child("x.y.z"), 3));
}

TEST(JsonWriterTest, ReportsAStreamThatFailed) {
    using boost::property_tree::json_parser::json_parser_error;
    std::ostringstream out;
    // A stream already in a bad state makes the writer throw "write error" instead of returning
    // quietly.
    out.setstate(std::ios::badbit);
    ptree tree;
    tree.put("status", "OK");
    try {
        write_json_internal_tiny(out, tree);
        ADD_FAILURE() << "no exception";
    } catch (const json_parser_error& e) {
        EXPECT_EQ(e.message(), "write error");
    }
}

TEST(JsonWriterTest, WriteJsonNodeWritesALeafAsValueBelowTheRoot) {
    std::ostringstream out;
    // Below the root a leaf is written as a bare or escaped value with no newline, so the two
    // calls join directly.
    writeJsonNode(out, ptree("12"), 1);
    writeJsonNode(out, ptree("x/y"), 2);
    EXPECT_EQ(out.str(), "12\"x\\/y\"");
}

TEST(JsonWriterTest, WriteJsonTextReplacesTheTextWithTheStreamsBytes) {
    ptree tree;
    tree.put("status", "OK");
    ptree& list = tree.put_child("list", ptree());
    list.push_back(ptree::value_type("", ptree("1.5")));
    list.push_back(ptree::value_type("", ptree("a\nb")));
    // Starting from 100000 bytes shows the text is replaced whole, not overwritten in part.
    std::string text(100000, 'x');
    writeJsonText(text, tree);
    EXPECT_EQ(text, written(tree));
    EXPECT_EQ(text, "{\"status\":\"OK\",\"list\":[1.5,\"a\\\\nb\"]}\n");
}

TEST(JsonWriterTest, WriteJsonTextRejectsDataThatIsNotJsonAndKeepsTheText) {
    ptree tree("root data");
    std::string text = "before";
    EXPECT_THROW(writeJsonText(text, tree), boost::property_tree::json_parser::json_parser_error);
    EXPECT_EQ(text, "before");
}

TEST(JsonWriterTest, WritesAnObjectWhenANamedMemberFollowsUnnamedOnes) {
    ptree mixed;
    // One named member turns the whole node into an object, and the earlier unnamed members appear
    // with "" keys.
    mixed.push_back(ptree::value_type("", ptree("1")));
    mixed.push_back(ptree::value_type("", ptree("x")));
    mixed.push_back(ptree::value_type("k", ptree("true")));
    ptree tree;
    tree.add_child("m", mixed);
    tree.put("after", "2");
    EXPECT_EQ(written(tree), "{\"m\":{\"\":1,\"\":\"x\",\"k\":true},\"after\":2}\n");
}

TEST(JsonWriterTest, WritesLongTextsThroughEveryGrowthOfTheOutput) {
    // Values and keys long enough to outgrow the output several times, escapes included.
    const std::string plain(100000, 'a');
    const std::string escaped(50000, '\n');
    ptree tree;
    tree.put_child(plain, ptree(plain));
    tree.push_back(ptree::value_type("e", ptree(escaped)));
    std::string expectedEscaped;
    // Each newline becomes three characters, so 50000 bytes give 150000.
    for (std::size_t i = 0; i < escaped.size(); ++i) expectedEscaped += "\\\\n";
    const std::string expected = "{\"" + plain + "\":\"" + plain + "\",\"e\":\"" + expectedEscaped + "\"}\n";
    EXPECT_EQ(written(tree), expected);
    std::string text;
    writeJsonText(text, tree);
    EXPECT_EQ(text, expected);
    // A short text after a long one must come out exactly, with nothing left over from the longer
    // text.
    writeJsonText(text, ptree());
    EXPECT_EQ(text, "{}\n");
}

TEST(JsonWriterTest, LongTextsEscapeAsShortOnesAndGrowTheOutputByWhatTheyNeed) {
    // Every kind of escape, repeated past the length from which a text is measured first.
    const std::string unit = std::string("a/\"\\\n\r\b\f\t\x01\x1f\x7fÃ¼", 15);
    std::string longText;
    while (longText.size() < 200000) longText += unit;
    // Removing the 6 bytes `{"v":"` before and the 3 bytes `"}\n` after leaves the escaped unit
    // alone.
    const std::string valueUnit = writtenValue(unit).substr(6, writtenValue(unit).size() - 9);
    std::string keyUnit;
    {
        ptree tree;
        tree.push_back(ptree::value_type(unit, ptree("1")));
        // Here the prefix is the 2 bytes `{"` and the suffix the 5 bytes `":1}\n`.
        keyUnit = written(tree).substr(2, written(tree).size() - 7);
    }
    std::string expectedValue, expectedKey;
    // The loop above stops at 200010 bytes, which is 13334 whole 15-byte units, so the expected
    // texts repeat each escaped unit 13334 times.
    for (std::size_t i = 0; i < longText.size() / unit.size(); ++i)
        expectedValue += valueUnit, expectedKey += keyUnit;
    ptree tree;
    tree.push_back(ptree::value_type(longText, ptree(longText)));
    std::string text;
    writeJsonText(text, tree);
    EXPECT_EQ(text, "{\"" + expectedKey + "\":\"" + expectedValue + "\"}\n");

    // An outside service's reply of several MiB takes about its own size, not six times it.
    ptree reply;
    reply.put_child("data", ptree(std::string(8u << 20, 'M')));
    std::string large;
    writeJsonText(large, reply);
    // 12 = 9 bytes of `{"data":"` plus 3 bytes of `"}\n`.
    EXPECT_EQ(large.size(), (8u << 20) + 12);
    EXPECT_LT(large.capacity(), large.size() + 4096);
}

TEST(JsonWriterTest, ABoundedTextIsTheSameTextOrNoneAndStopsAtItsBound) {
    ptree reply;
    reply.put_child("data", ptree(std::string(300000, 'M') + "\n"));
    ptree longArray;
    for (int i = 0; i < 5000; ++i) longArray.push_back(ptree::value_type("", ptree(std::to_string(i))));
    reply.put_child("list", longArray);
    reply.put("status", "OK");
    std::string unbounded;
    writeJsonText(unbounded, reply);
    // The bound is the largest length allowed: a bound equal to the size passes, and npos means no
    // bound.
    for (std::size_t bound : {unbounded.size(), unbounded.size() + 1, std::string::npos}) {
        std::string text = "previous reply";
        writeJsonText(text, reply, bound);
        EXPECT_EQ(text, unbounded) << bound;
    }
    // Any bound below the size throws length_error and leaves "previous reply", including size − 1
    // and 300000, which falls inside the long data value.
    for (std::size_t bound : {std::size_t(0), std::size_t(100), std::size_t(300000), unbounded.size() - 1}) {
        std::string text = "previous reply";
        EXPECT_THROW(writeJsonText(text, reply, bound), std::length_error) << bound;
        EXPECT_EQ(text, "previous reply");
        // Given up before taking much more than the bound.
        EXPECT_LE(text.capacity(), bound + 4096) << bound;
    }
    // Six bytes of text for each control byte: refused before the text is written.
    ptree controls;
    // 1 MiB of 0x01 bytes, at six bytes each, needs 6 MiB, three times the 2 MiB bound.
    controls.put_child("data", ptree(std::string(1u << 20, '\x01')));
    std::string text;
    EXPECT_THROW(writeJsonText(text, controls, 2u << 20), std::length_error);
    EXPECT_LT(text.capacity(), 4096u);
}

TEST(JsonWriterTest, WriteJsonTextKeepsTheTextWhenADeepNodeFailsTheCheck) {
    ptree deep;
    deep.put("a.b", "1");
    // The bad node z.y comes after the member a and about 100 KB of "big" values, yet the previous
    // text must still survive.
    for (int i = 0; i < 1000; ++i) deep.add("big", std::string(100, 'x'));
    deep.put("z.y.x", "1");
    deep.get_child("z.y").data() = "oops";
    std::string text = "previous reply";
    EXPECT_THROW(writeJsonText(text, deep), boost::property_tree::json_parser::json_parser_error);
    EXPECT_EQ(text, "previous reply");
    ptree fine;
    fine.put("status", "OK");
    // A failed call leaves the writer usable, and the next call replaces the kept text.
    writeJsonText(text, fine);
    EXPECT_EQ(text, "{\"status\":\"OK\"}\n");
}

namespace {

// A reply with arrays long enough to be written in groups: objects of varied members (escapes,
// empty values, nested arrays) and plain values.
ptree longArrays(std::size_t objects, std::size_t values) {
    ptree tree;
    tree.put("status", "OK");
    ptree& flights = tree.put_child("stats.flights", ptree());
    for (std::size_t i = 0; i < objects; ++i) {
        ptree object;
        object.put("I", std::to_string(0x400000 + i));
        object.put("A", std::to_string(i * 25));
        // The members vary: every third object has an empty CS, every fifth an FR needing escapes,
        // and every seventh a TRACK array.
        if (i % 3 == 0) object.put_child("CS", ptree());
        if (i % 5 == 0) object.put("FR", "EHAM-\"LFPG\"/\n" + std::to_string(i));
        if (i % 7 == 0) {
            ptree track;
            for (int p = 0; p < 3; ++p) track.push_back({"", ptree(std::to_string(p) + ".5")});
            object.add_child("TRACK", track);
        }
        flights.push_back({"", object});
    }
    ptree& list = tree.put_child("stats.values", ptree());
    // Odd entries are "-", which must be quoted, between bare numbers.
    for (std::size_t i = 0; i < values; ++i) list.push_back({"", ptree(i % 2 ? "-" : std::to_string(i))});
    return tree;
}

// The text of the tree as one thread writes it, node by node.
std::string nodeByNode(const ptree& tree) {
    std::ostringstream out;
    // At depth 0 the root is written without the final newline, so it is appended here to match
    // writeJsonText.
    writeJsonNode(out, tree, 0);
    return out.str() + "\n";
}

}  // namespace

TEST(JsonWriterTest, LongArraysComeOutAsOneThreadWritesThem) {
    // The flights arrays have 1023, 1024 and 5000 elements, with value arrays of 10, 1024 and
    // 3000.
    for (const auto& sizes :
         std::vector<std::pair<std::size_t, std::size_t>>{{1023, 10}, {1024, 1024}, {5000, 3000}}) {
        const ptree tree = longArrays(sizes.first, sizes.second);
        std::string text = "left over";
        writeJsonText(text, tree);
        EXPECT_EQ(text, nodeByNode(tree)) << sizes.first;
        EXPECT_EQ(written(tree), text);
    }
}

TEST(JsonWriterTest, ALongArrayWithANamedMemberIsWrittenAsAnObject) {
    ptree tree = longArrays(2000, 0);
    // A single named element at the end turns the whole 2001-element array into an object, with
    // each earlier element keyed "".
    tree.get_child("stats.flights").push_back({"named", ptree("1")});
    std::string text;
    writeJsonText(text, tree);
    EXPECT_EQ(text, nodeByNode(tree));
    EXPECT_NE(text.find("\"flights\":{\"\":{"), std::string::npos);
}

TEST(JsonWriterTest, ABadElementOfALongArrayFailsTheWholeTextAndKeepsTheOldOne) {
    ptree tree = longArrays(3000, 0);
    auto element = tree.get_child("stats.flights").begin();
    std::advance(element, 2500);
    // Giving element 2500 data beside its children makes it invalid, so the whole call fails and
    // the text stays "kept".
    element->second.data() = "data beside children";
    std::string text = "kept";
    try {
        writeJsonText(text, tree);
        FAIL() << "no error";
    } catch (const boost::property_tree::json_parser::json_parser_error& e) {
        EXPECT_EQ(e.message(), "ptree contains data that cannot be represented in JSON format");
    }
    EXPECT_EQ(text, "kept");
}

// Replies written straight to text share the tree writer's rules: the same member comes out the
// same, whatever the text and its length, in one piece or in two.
TEST(JsonWriterTest, TheTextWriterWritesAMemberAsTheTreeWriterDoes) {
    const std::string longText = std::string(70 * 1024, 'x') + "\x01\"\n\t/\\" + std::string(1000, 'y');
    // "1.", "0123", "nan" and "1e+20" are quoted under the value rule, and the long text mixes 70
    // KiB of plain bytes with every escape.
    const std::vector<std::pair<std::string, std::string>> members = {
        {"A", "35000"},
        {"LA", "-0.5"},
        {"CS", "1."},
        {"CS", "0123"},
        {"G", "true"},
        {"R", "false"},
        {"E", ""},
        {"T", "nan"},
        {"X", "1e+20"},
        {"k\"/\\\n\t", "v\"/\\\n\t\b\f\r"},
        {"U", "caf\xC3\xA9"},
        {"C", "\x7f\x1f"},
        {"long", longText},
        {longText, "1"},
    };
    for (const auto& [key, value] : members) {
        SCOPED_TRACE(key.substr(0, 16) + " " + value.substr(0, 16));
        ptree tree;
        tree.push_back({key, ptree(value)});
        std::string text = "before";
        // TextWriter appends after the "before" already in text, and finish must be called before
        // the text is compared.
        jsontext::TextWriter out(text);
        out.put('{');
        out.key(key.data(), key.size());
        out.value(value);
        out.put('}');
        out.put('\n');
        out.finish();
        EXPECT_EQ(text, "before" + written(tree));
        // Split anywhere, the same value.
        for (const std::size_t cut : {std::size_t{0}, value.size() / 2, value.size()}) {
            std::string pieces;
            jsontext::TextWriter two(pieces);
            // The two-piece overload writes one value from two ranges; cuts at 0, the middle and
            // the end must give the same bytes as the whole value.
            two.value(value.data(), cut, value.data() + cut, value.size() - cut);
            two.finish();
            std::string whole;
            jsontext::TextWriter one(whole);
            one.value(value);
            one.finish();
            EXPECT_EQ(pieces, whole) << cut;
        }
    }
}
