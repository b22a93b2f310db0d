/*
 * Checks the Beast binary encoder. Each output is 0x1a, a type character chosen by frame length,
 * six timestamp bytes, one signal byte and the frame. Every 0x1a after the leading one is doubled.
 * The tests cover rejected inputs, the worst-case escaped size and the fixed keepalive frame.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "feeds/encode/BeastEncoder.h"
#include "feeds/tests/FeedTestSupport.h"

namespace {

using namespace feedtest;

// One expected encoding: a label, the input frame, timestamp and signal, and the exact bytes on
// the wire.
struct BeastCase {
    const char* what;
    Bytes frame;
    std::array<uint8_t, 6> timestamp;
    uint8_t signal;
    Bytes wire;
};

// Type '1', '2' and '3' go with 2-, 7- and 14-byte frames. Example "1a in the timestamp": the
// second timestamp byte 0x1a becomes 0x1a 0x1a, so the result is one byte longer.
TEST(BeastEncoderTest, WritesTypeTimestampSignalAndFrameDoublingEvery1A) {
    const BeastCase cases[] = {
        {"Mode A/C", {0x12, 0x34}, {0, 0, 0, 0, 0, 1}, 0x80, {0x1a, '1', 0, 0, 0, 0, 0, 1, 0x80, 0x12, 0x34}},
        {"short frame",
         hexBytes("5D4CA1239F3C7A"),
         {1, 2, 3, 4, 5, 6},
         0x33,
         {0x1a, '2', 1, 2, 3, 4, 5, 6, 0x33, 0x5D, 0x4C, 0xA1, 0x23, 0x9F, 0x3C, 0x7A}},
        {"long frame",
         hexBytes("8D4840D6202CC371C32CE0576098"),
         {0, 0, 0, 0, 0, 0},
         0xff,
         {0x1a, '3',  0,    0,    0,    0,    0,    0,    0xff, 0x8D, 0x48, 0x40,
          0xD6, 0x20, 0x2C, 0xC3, 0x71, 0xC3, 0x2C, 0xE0, 0x57, 0x60, 0x98}},
        {"1a in the signal", {0x12, 0x34}, {}, 0x1a, {0x1a, '1', 0, 0, 0, 0, 0, 0, 0x1a, 0x1a, 0x12, 0x34}},
        {"1a in the data", {0x1a, 0x1a}, {}, 0, {0x1a, '1', 0, 0, 0, 0, 0, 0, 0, 0x1a, 0x1a, 0x1a, 0x1a}},
        {"1a in the timestamp",
         {0x12, 0x34},
         {0, 0x1a, 0, 0, 0, 0},
         0,
         {0x1a, '1', 0, 0x1a, 0x1a, 0, 0, 0, 0, 0, 0x12, 0x34}},
        {"timestamp all 1a",
         {0x12, 0x34},
         {0x1a, 0x1a, 0x1a, 0x1a, 0x1a, 0x1a},
         0,
         {0x1a, '1', 0x1a, 0x1a, 0x1a, 0x1a, 0x1a, 0x1a, 0x1a, 0x1a, 0x1a, 0x1a, 0x1a, 0x1a, 0, 0x12, 0x34}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EncodedBuffer out;
        ASSERT_TRUE(encodeBeast(*frameMessage(FORMAT_AVR, c.frame, c.timestamp, c.signal), out));
        EXPECT_EQ(bytesOf(out), c.wire);
    }
}

// body holds the timestamp in bytes 0 to 5, the signal in byte 6 and the frame after that. The
// expected bytes come from escaping body one byte at a time. 0x1b and 0x9a check that only an
// exact 0x1a is doubled.
TEST(BeastEncoderTest, DoublesA1AAtEveryPositionOfEveryFrameLength) {
    // One 0x1a (or a byte that differs from it in one bit) anywhere in timestamp, signal or
    // frame, the other bytes plain: the result is what byte-by-byte escaping gives.
    for (const std::size_t length : {2u, 7u, 14u}) {
        for (std::size_t at = 0; at < 7 + length; ++at) {
            for (const uint8_t odd : {uint8_t{0x1a}, uint8_t{0x1b}, uint8_t{0x9a}}) {
                Bytes body(7 + length);
                // The plain bytes run from 0x30 up to 0x44 at most, so none of them is 0x1a.
                for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(0x30 + i);
                body[at] = odd;
                std::array<uint8_t, 6> timestamp{};
                std::copy(body.begin(), body.begin() + 6, timestamp.begin());
                const Bytes frame(body.begin() + 7, body.end());
                Bytes wire{0x1a, static_cast<uint8_t>(length == 2 ? '1' : length == 7 ? '2' : '3')};
                for (uint8_t b : body) {
                    wire.push_back(b);
                    if (b == 0x1a) wire.push_back(b);
                }
                EncodedBuffer out;
                ASSERT_TRUE(encodeBeast(*frameMessage(FORMAT_BEAST, frame, timestamp, body[6]), out));
                EXPECT_EQ(bytesOf(out), wire) << length << " " << at << " " << int(odd);
                // appendBeast must add to what is already in the buffer (here 'x') and return the
                // number of bytes it added.
                EncodedBuffer batch{'x'};
                EXPECT_EQ(appendBeast(*frameMessage(FORMAT_BEAST, frame, timestamp, body[6]), batch),
                          wire.size());
                EXPECT_EQ(Bytes(batch.begin() + 1, batch.end()), wire);
            }
        }
    }
}

// Worst case: 2 header bytes plus 21 doubled bytes (6 timestamp, 1 signal, 14 frame) gives 44,
// which must equal kMaxBeastFrame.
TEST(BeastEncoderTest, EscapedFrameFitsTheFixedBuffer) {
    Bytes frame(14, 0x1a);
    EncodedBuffer out;
    ASSERT_TRUE(
        encodeBeast(*frameMessage(FORMAT_BEAST, frame, {0x1a, 0x1a, 0x1a, 0x1a, 0x1a, 0x1a}, 0x1a), out));
    EXPECT_EQ(out.size(), kMaxBeastFrame);
}

TEST(BeastEncoderTest, GivesNothingForTextLinesAndOddLengths) {
    EncodedBuffer out{'x'};
    EXPECT_FALSE(encodeBeast(*textMessage("MSG,3,,,"), out));
    EXPECT_FALSE(encodeBeast(*frameMessage(FORMAT_NONE, Bytes(7, 0)), out));
    // Only the lengths 2, 7 and 14 are accepted; every other length is rejected without writing
    // anything.
    for (std::size_t length : {0, 1, 3, 6, 8, 13, 15}) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(encodeBeast(*frameMessage(FORMAT_BIN, Bytes(length, 0x5D)), out));
    }
    EXPECT_EQ(out, EncodedBuffer{'x'});
}

TEST(BeastEncoderTest, KeepaliveIsAnEmptyModeAcFrame) {
    // The keepalive is a Mode A/C frame whose timestamp, signal and two data bytes are all zero:
    // 11 bytes.
    EXPECT_EQ(bytesOf(beastKeepaliveFrame()), (Bytes{0x1a, 0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
