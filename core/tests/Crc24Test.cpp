/*
 * Checks the Mode S CRC-24 code against a bitwise reference division, published squitters,
 * single-bit corruption, address/parity overlays and buffers too short to hold a full frame. The
 * helpers turn hex text into bytes and write a 24-bit parity into a frame's last three bytes. The
 * table test calls modesCrcInit before it reads modesCrcTable.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/decode/Crc24.h"
#include "core/model/ModesMessage.h"

namespace {

std::vector<uint8_t> hex(const std::string& text) {
    // Two hex digits make one byte, so an odd trailing digit is dropped by the integer division.
    std::vector<uint8_t> bytes(text.size() / 2);
    ModesMessage::hexToBytes(text.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()));
    return bytes;
}

// Plain polynomial long division, one bit at a time: an independent reference for the table.
uint32_t bitwiseCrc(const std::vector<uint8_t>& data, std::size_t count) {
    uint32_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const uint32_t in = (data[i] >> bit) & 1;
            // The bit shifted out of the 24-bit register, xored with the input bit, decides
            // whether the generator is subtracted. For the single byte 0x01, the seven zero bits
            // leave crc at 0, and the last bit gives top 1, so crc becomes 0xFFF409, the value
            // expected of table entry 1.
            const uint32_t top = ((crc >> 23) & 1) ^ in;
            crc = (crc << 1) & 0xFFFFFF;
            if (top) crc ^= 0xFFF409;
        }
    }
    return crc;
}

void putParity(std::vector<uint8_t>& frame, uint32_t parity) {
    const std::size_t n = frame.size();
    // Big-endian, overwriting whatever the last three bytes held.
    frame[n - 3] = static_cast<uint8_t>(parity >> 16);
    frame[n - 2] = static_cast<uint8_t>(parity >> 8);
    frame[n - 1] = static_cast<uint8_t>(parity);
}

TEST(Crc24Test, TableStartsWithTheGenerator) {
    modesCrcInit();
    EXPECT_EQ(modesCrcTable[0], 0u);
    EXPECT_EQ(modesCrcTable[1], 0xFFF409u);
    for (uint32_t entry : modesCrcTable) EXPECT_LE(entry, 0xFFFFFFu);
}

TEST(Crc24Test, PublishedExtendedSquittersHaveZeroResidual) {
    for (const char* text :
         {"8D4840D6202CC371C32CE0576098", "8D406B902015A678D4D220AA4BDA", "8D40621D58C382D690C8AC2863A7",
          "8D40621D58C386435CC412692AD6", "8D485020994409940838175B284F", "8DA05F219B06B6AF189400CBC33F"}) {
        const auto frame = hex(text);
        EXPECT_EQ(modesCrcResidual(frame.data(), 14), 0u) << text;
    }
}

TEST(Crc24Test, CorruptedBitGivesNonZeroResidual) {
    auto frame = hex("8D4840D6202CC371C32CE0576098");
    for (std::size_t bit = 0; bit < 112; ++bit) {
        // Bit 0 is the most significant bit of byte 0. The second xor below restores the bit, so
        // each round corrupts exactly one bit.
        frame[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
        EXPECT_NE(modesCrcResidual(frame.data(), 14), 0u) << "bit " << bit;
        frame[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
    }
}

TEST(Crc24Test, TableDrivenCrcMatchesBitwiseDivision) {
    // A fixed seed gives the same buffers on every run.
    std::mt19937 random(12345);
    std::vector<uint8_t> data(40);
    for (int round = 0; round < 500; ++round) {
        for (auto& b : data) b = static_cast<uint8_t>(random());
        // Every length: each frame length by its position tables, and longer ones byte by byte.
        for (uint32_t count = 0; count <= 40; ++count) {
            EXPECT_EQ(modesCrc(data.data(), count), bitwiseCrc(data, count)) << count;
        }
    }
}

TEST(Crc24Test, AddressParityRepliesYieldTheirAddress) {
    struct Case {
        const char* payload;  // frame without its parity field
        uint32_t address;
    };
    const Case cases[] = {
        {"20001838", 0x4840D6},                // DF 4, surveillance altitude reply
        {"28001A05", 0x406B90},                // DF 5, surveillance identity reply
        {"A0001838CA3E51F0A800", 0x3C6586},    // DF 20, Comm-B altitude reply
        {"A8000A0510000000000000", 0xABCDEF},  // DF 21, Comm-B identity reply
    };
    for (const Case& c : cases) {
        auto frame = hex(c.payload);
        // A four-byte payload becomes a 7-byte short frame and any longer one a 14-byte frame. The
        // zero padding is the parity field, filled in below.
        frame.resize(frame.size() == 4 ? 7 : 14, 0);
        const uint32_t length = static_cast<uint32_t>(frame.size());
        // Xoring the address into the parity makes the residual come out as the address instead of
        // zero.
        putParity(frame, bitwiseCrc(frame, length - 3) ^ c.address);
        EXPECT_EQ(modesCrcResidual(frame.data(), length), c.address) << c.payload;
    }
}

TEST(Crc24Test, ParityHelpersCompleteBuiltFrames) {
    auto longFrame = hex("8D4840D6202CC371C32CE0000000");
    putParity(longFrame, modesParity112(longFrame.data()));
    EXPECT_EQ(longFrame, hex("8D4840D6202CC371C32CE0576098"));

    // 0x5D is DF 11 with capability 5, and its last three bytes are the parity field.
    std::vector<uint8_t> shortFrame = {0x5D, 0x48, 0x40, 0xD6, 0, 0, 0};
    putParity(shortFrame, modesParity56(shortFrame.data()));
    EXPECT_EQ(modesCrcResidual(shortFrame.data(), 7), 0u);
}

TEST(Crc24Test, ShortBuffers) {
    const uint8_t modeAc[2] = {0x12, 0x34};
    // A two-byte Mode A/C buffer, or an empty one, has no parity field and is expected to give
    // residual 0.
    EXPECT_EQ(modesCrcResidual(modeAc, 2), 0u);
    EXPECT_EQ(modesCrcResidual(modeAc, 0), 0u);
    // Nothing precedes the parity field: the residual is the buffer itself.
    const uint8_t three[3] = {0xAB, 0xCD, 0xEF};
    EXPECT_EQ(modesCrcResidual(three, 3), 0xABCDEFu);
}

}  // namespace
