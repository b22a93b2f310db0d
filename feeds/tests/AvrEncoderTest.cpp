/*
 * Checks the AVR text encoders. A frame is written as uppercase hex between '*' and ';' followed
 * by CRLF, at any length. The mlat form starts with '@' and 12 hex digits of timestamp. Text
 * messages and FORMAT_NONE frames produce nothing.
 */
#include <gtest/gtest.h>

#include "feeds/encode/AvrEncoder.h"
#include "feeds/tests/FeedTestSupport.h"

namespace {

using namespace feedtest;

TEST(AvrEncoderTest, WritesUpperCaseHexLines) {
    EncodedBuffer out;
    ASSERT_TRUE(encodeAvr(*frameMessage(FORMAT_BEAST, hexBytes("5d4ca1239f3c7a")), out));
    EXPECT_EQ(textOf(out), "*5D4CA1239F3C7A;\r\n");
    // 18 = '*' + 14 hex digits + ';' + CR + LF.
    EXPECT_EQ(out.size(), 18u);
    ASSERT_TRUE(encodeAvr(*frameMessage(FORMAT_BEAST, hexBytes("8d4840d6202cc371c32ce0576098")), out));
    EXPECT_EQ(textOf(out), "*8D4840D6202CC371C32CE0576098;\r\n");
    ASSERT_TRUE(encodeAvr(*frameMessage(FORMAT_BIN, {0x00, 0x0A}), out));
    EXPECT_EQ(textOf(out), "*000A;\r\n");
    // Any length is written.
    ASSERT_TRUE(encodeAvr(*frameMessage(FORMAT_BIN, {0xAB, 0xCD, 0xEF}), out));
    EXPECT_EQ(textOf(out), "*ABCDEF;\r\n");
}

TEST(AvrEncoderTest, MlatLinesCarryTheTimestamp) {
    EncodedBuffer out;
    ASSERT_TRUE(encodeAvrMlat(
        *frameMessage(FORMAT_AVRMLAT, hexBytes("5d4ca1239f3c7a"), {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}),
        out));
    EXPECT_EQ(textOf(out), "@0123456789AB5D4CA1239F3C7A;\r\n");
    ASSERT_TRUE(encodeAvrMlat(*frameMessage(FORMAT_BEAST, {0x12, 0x34}), out));
    // A beast frame with no given timestamp is written with twelve zero digits.
    EXPECT_EQ(textOf(out), "@0000000000001234;\r\n");
}

TEST(AvrEncoderTest, GivesNothingForTextLines) {
    EncodedBuffer out;
    EXPECT_FALSE(encodeAvr(*textMessage("MSG,1"), out));
    EXPECT_FALSE(encodeAvrMlat(*textMessage("MSG,1"), out));
    EXPECT_FALSE(encodeAvr(*frameMessage(FORMAT_NONE, {0x12, 0x34}), out));
    // The failed encodes left the buffer untouched.
    EXPECT_TRUE(out.empty());
}

}  // namespace
