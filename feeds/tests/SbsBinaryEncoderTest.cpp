#include <gtest/gtest.h>

#include <string>

#include "feeds/encode/SbsBinaryEncoder.h"
#include "feeds/tests/FeedTestSupport.h"

namespace {

using namespace feedtest;

struct SbsCase {
    const char* what;
    Bytes frame;
    std::array<uint8_t, 6> timestamp;
    const char* wire;
};

TEST(SbsBinaryEncoderTest, CrcIsXmodem) {
    const std::string check = "123456789";
    EXPECT_EQ(sbsCrc16(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0x31C3);
}

TEST(SbsBinaryEncoderTest, WritesKindTimestampFrameAndResidualInDleFraming) {
    const std::array<uint8_t, 6> ts = {0xAA, 0xBB, 0xCC, 0x01, 0x02, 0x03};
    const SbsCase cases[] = {
        // Clean squitter: kind 1, residual 0 in place of the parity.
        {"DF17", hexBytes("8D4840D6202CC371C32CE0576098"), ts,
         "100201000302018D4840D6202CC371C32CE000000010037D61"},
        // Other long frames: kind 5, the residual (the address for a reply) in place of the parity.
        {"DF20", hexBytes("A0001838CA3E51F0A8000047A24B"), ts,
         "10020500030201A0001838CA3E51F0A80000EF606C100312EC"},
        {"DF4", hexBytes("20001838CA3E51"), ts, "1002070003020120001838DBBD0A1003A5E5"},
        // Mode A/C: kind 9, both bytes, no residual: a 7-byte payload.
        {"Mode A/C", {0x12, 0x34}, ts, "10020900030201123410030C80"},
        // DLE inside the payload is doubled, in the timestamp and in the frame alike.
        {"DLE in payload", {0x10, 0x10}, {0, 0, 0, 0x10, 0, 0}, "100209000000101010101010100379ED"},
        // DLE as the CRC's high byte, then as its low byte.
        {"DLE in CRC high byte", {0x12, 0x34}, {0, 0, 0, 0, 0, 168}, "10020900A8000012341003101043"},
        {"DLE in CRC low byte", {0x12, 0x34}, {0, 0, 0, 0, 0, 42}, "100209002A000012341003761010"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EncodedBuffer out;
        ASSERT_TRUE(encodeSbsBinary(*frameMessage(FORMAT_BEAST, c.frame, c.timestamp), out));
        EXPECT_EQ(bytesOf(out), hexBytes(c.wire));
    }
}

TEST(SbsBinaryEncoderTest, StuffedPacketFitsTheFixedBuffer) {
    Bytes frame(14, 0x10);
    frame[0] = 0x8D;
    EncodedBuffer out;
    ASSERT_TRUE(
        encodeSbsBinary(*frameMessage(FORMAT_BEAST, frame, {0x10, 0x10, 0x10, 0x10, 0x10, 0x10}), out));
    EXPECT_LE(out.size(), kMaxSbsBinaryFrame);
}

TEST(SbsBinaryEncoderTest, GivesNothingForTextLinesAndOddLengths) {
    EncodedBuffer out;
    EXPECT_FALSE(encodeSbsBinary(*textMessage("MSG,3"), out));
    EXPECT_FALSE(encodeSbsBinary(*frameMessage(FORMAT_NONE, Bytes(7, 0)), out));
    for (std::size_t length : {0, 1, 3, 6, 8, 13, 15}) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(encodeSbsBinary(*frameMessage(FORMAT_BIN, Bytes(length, 0x5D)), out));
    }
    EXPECT_TRUE(out.empty());
}

}  // namespace
