/*
 * Checks jsontree's number-to-text helpers and its append functions, reading built trees back
 * through treeText. treeText writes keys and leaves unquoted and an empty node as "". The append
 * tests look at member order and at keys passed as char pointers whose buffer is later rewritten.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/JsonTree.h"
#include "core/tests/TreeText.h"

using namespace jsontree;

TEST(JsonTreeTest, NumberTexts) {
    // floatText shows eight significant digits, which exposes the float's binary error (87.3f
    // gives 87.300003) and switches to exponent form for 123456789.
    EXPECT_EQ(floatText(87.3f), "87.300003");
    EXPECT_EQ(floatText(-5.2f), "-5.1999998");
    EXPECT_EQ(floatText(35000.0f), "35000");
    EXPECT_EQ(floatText(123456789.0f), "1.2345679e+08");
    EXPECT_EQ(doubleText(52.5), "52.5");
    // doubleText shows 17 significant digits, so the widened float's error appears, while 52.5
    // stays short.
    EXPECT_EQ(doubleText(static_cast<double>(37.6f)), "37.599998474121094");
    EXPECT_EQ(generalText(-10000.0f, 9), "-10000");
    EXPECT_EQ(fixed5Text(55.75123f), "55.75123");
    EXPECT_EQ(fixed5Text(-3.5), "-3.50000");
    // Fixed form never switches to an exponent, so 1e300 gives 301 integer digits, a point and
    // five decimals, 307 characters in all.
    EXPECT_EQ(fixed5Text(1e300).size(), 307u);
    EXPECT_EQ(boolText(true), "true");
}

TEST(JsonTreeTest, AppendsInOrderAndKeepsKeysRightWhateverTheirStorage) {
    ptree root;
    appendLeaf(root, "a", "1");
    appendLeaf(root, std::string("b"), "2");
    ptree& list = appendNode(root, "list");
    appendElement(list, "x");
    // With no value, appendElement returns a new empty element, and filling it gives the nested
    // [y].
    appendElement(appendElement(list), "y");
    appendNode(root, "empty");
    // A key in a buffer that is reused for another key: each member gets its own text.
    char buffer[8] = "first";
    // The cast passes the key as a bare pointer; after snprintf rewrites the buffer, the first
    // member must still read "first".
    appendLeaf(root, static_cast<const char*>(buffer), "3");
    std::snprintf(buffer, sizeof buffer, "second");
    appendLeaf(root, static_cast<const char*>(buffer), "4");
    ptree child;
    appendLeaf(child, "in", "5");
    appendMoved(root, "moved", child);
    // appendMoved empties the source tree it takes its children from.
    EXPECT_TRUE(child.empty());
    EXPECT_EQ(treeText(root), "{a:1,b:2,list:[x,[y]],empty:\"\",first:3,second:4,moved:{in:5}}");
}

TEST(JsonTreeTest, KeepsKeysRightBeyondTheKeysItPreparesMembersFor) {
    // Far more distinct key addresses than members are prepared for, each used twice.
    std::vector<std::string> keys;
    for (int i = 0; i < 700; ++i) keys.push_back("key" + std::to_string(i));
    ptree root;
    for (int round = 0; round < 2; ++round) {
        // Member i ends up with key i % 700 and value i / 700, so member 701 is key1 with "1".
        for (const std::string& key : keys) appendLeaf(root, key.c_str(), std::to_string(round));
    }
    ASSERT_EQ(root.size(), 1400u);
    std::size_t i = 0;
    for (const auto& member : root) {
        EXPECT_EQ(member.first, keys[i % keys.size()]);
        EXPECT_EQ(member.second.data(), std::to_string(i / keys.size()));
        EXPECT_TRUE(member.second.empty());
        ++i;
    }
}
