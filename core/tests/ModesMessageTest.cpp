/*
 * Checks how ModesMessage::parse turns one input unit in a given MessageFormat (AVR text, AVR with
 * an MLAT timestamp, Beast binary, SBS binary, MSG text or raw binary) into frame bytes plus
 * timestamp and signal, and how it refuses units whose start byte, type or length do not fit. On a
 * failed parse data is left empty and length 0. A parse into a used record replaces its frame,
 * timestamp and signal but keeps marks such as fromSbsText. hexToBytes, assignFrameBytes and the
 * Message copy constructor are tested here as well.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <ctime>
#include <string>
#include <vector>

#include "core/CoverageEstimator.h"
#include "core/decode/Crc24.h"
#include "core/model/FrameBytes.h"
#include "core/model/Message.h"
#include "core/model/ModesMessage.h"

namespace {

// The characters themselves as bytes, with no terminator, as a text unit would arrive.
std::vector<uint8_t> bytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Two characters per byte, so an odd last character is dropped.
std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> bytes(text.size() / 2);
    ModesMessage::hexToBytes(text.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()));
    return bytes;
}

bool parse(ModesMessage& m, MessageFormat format, const std::vector<uint8_t>& unit) {
    return m.parse(format, unit.data(), static_cast<uint32_t>(unit.size()));
}
// A bytes-and-length form, so a test can pass nullptr with a nonzero length.
bool parse(ModesMessage& m, MessageFormat format, const uint8_t* bytes, uint32_t length) {
    return m.parse(format, bytes, length);
}

// Case does not matter, and 'G' is read as zero, so "Gf" gives 0x0F.
TEST(ModesMessageTest, HexDigitsInEitherCaseAndNonDigitsAsZero) {
    uint8_t out[4];
    ModesMessage::hexToBytes("aBcD09Gf", out, 4);
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[1], 0xCD);
    EXPECT_EQ(out[2], 0x09);
    EXPECT_EQ(out[3], 0x0F);
}

struct TextCase {
    MessageFormat format;
    const char* unit;
    bool ok;
    const char* frame;  // expected frame bytes in hex when ok
};

class ModesMessageTextTest : public ::testing::TestWithParam<TextCase> {};

// Shown beside the test's name: the line itself, control characters spelled out.
void PrintTo(const TextCase& c, std::ostream* os) {
    for (const char* p = c.unit; *p != '\0'; ++p) {
        if (*p == '\r') {
            *os << "\\r";
        } else if (*p == '\n') {
            *os << "\\n";
        } else {
            *os << *p;
        }
    }
}

// Text formats carry no signal, so a good parse must leave signal 0 and length equal to the frame
// size, and a failed one must clear both data and length.
TEST_P(ModesMessageTextTest, FramesTextLines) {
    const TextCase& c = GetParam();
    ModesMessage m;
    EXPECT_EQ(parse(m, c.format, bytesOf(c.unit)), c.ok) << c.unit;
    if (c.ok) {
        EXPECT_EQ(m.data, hex(c.frame));
        EXPECT_EQ(m.length, m.data.size());
        EXPECT_EQ(m.signal, 0);
    } else {
        EXPECT_TRUE(m.data.empty());
        EXPECT_EQ(m.length, 0u);
    }
}

// A line starts with '*' or ':' and ends at ';', with trailing "\r\n" ignored. Frames of 2, 7 and
// 14 bytes pass, while 13- and 15-byte digit runs and odd digit counts fail. "*1234" (five
// characters) fails but "*1234x" (six) passes.
INSTANTIATE_TEST_SUITE_P(
    Avr, ModesMessageTextTest,
    ::testing::Values(
        TextCase{FORMAT_AVR, "*8D4840D6202CC371C32CE0576098;\r\n", true, "8D4840D6202CC371C32CE0576098"},
        TextCase{FORMAT_AVR, ":8d4840d6202cc371c32ce0576098;", true, "8D4840D6202CC371C32CE0576098"},
        TextCase{FORMAT_AVR, "*5D4840D6A1B2C3;", true, "5D4840D6A1B2C3"},
        TextCase{FORMAT_AVR, "*1234;", true, "1234"},
        TextCase{FORMAT_AVR, "*1234", false, ""},      // below the length floor
        TextCase{FORMAT_AVR, "*1234x", true, "1234"},  // six characters without ';'
        TextCase{FORMAT_AVR, "*12;xyz", false, ""},    // ';' among the first four characters
        TextCase{FORMAT_AVR, "*12345;", false, ""},    // odd digit count
        TextCase{FORMAT_AVR, "+1234;", false, ""},
        TextCase{FORMAT_AVR, "*8D4840D6202CC371C32CE05760;", false, ""},
        TextCase{FORMAT_AVR, "*8D4840D6202CC371C32CE057609800;", false, ""},
        TextCase{FORMAT_AVR, "*8D4840D6202CC371C32CE0576098", false, ""}));  // 29 characters, no ';'

// '@', then 12 timestamp digits, then the frame and ';'. "@0123456789AB123;" has 17 characters and
// fails, and a ';' inside the timestamp cuts the unit too short.
INSTANTIATE_TEST_SUITE_P(
    AvrMlat, ModesMessageTextTest,
    ::testing::Values(TextCase{FORMAT_AVRMLAT, "@0123456789AB8D4840D6202CC371C32CE0576098;\n", true,
                               "8D4840D6202CC371C32CE0576098"},
                      TextCase{FORMAT_AVRMLAT, "@0123456789AB5D4840D6A1B2C3;", true, "5D4840D6A1B2C3"},
                      TextCase{FORMAT_AVRMLAT, "@0123456789AB1234;", true, "1234"},
                      TextCase{FORMAT_AVRMLAT, "@0123456789AB123;", false, ""},      // 17 characters
                      TextCase{FORMAT_AVRMLAT, "@0123456789;B1234;xxx", false, ""},  // cut leaves too little
                      TextCase{FORMAT_AVRMLAT, "*0123456789AB1234;", false, ""},
                      TextCase{FORMAT_AVRMLAT, "@0123456789AB12345;", false, ""}));

// The 12 digits become six timestamp bytes in order, and timestampValue reads them as one 48-bit
// big-endian number.
TEST(ModesMessageTest, AvrMlatKeepsItsTimestamp) {
    ModesMessage m;
    ASSERT_TRUE(parse(m, FORMAT_AVRMLAT, bytesOf("@0123456789AB8D4840D6202CC371C32CE0576098;")));
    const std::array<uint8_t, 6> expected = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
    EXPECT_EQ(m.timestamp, expected);
    EXPECT_EQ(m.timestampValue(), 0x0123456789ABull);
    EXPECT_EQ(m.format, FORMAT_AVRMLAT);
}

// Layout: 0x1A, the type character, six timestamp bytes 00 11 22 33 44 55, signal 0xC8, then the
// frame bytes.
std::vector<uint8_t> beastUnit(char type, const std::string& frameHex) {
    std::vector<uint8_t> unit = {0x1A, static_cast<uint8_t>(type), 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0xC8};
    const auto frame = hex(frameHex);
    unit.insert(unit.end(), frame.begin(), frame.end());
    return unit;
}

// Type '1' carries 2 frame bytes, '2' carries 7 and '3' carries 14. Each must give back the same
// frame, timestamp 0x001122334455 and signal 0xC8.
TEST(ModesMessageTest, BeastFramesOfEachType) {
    struct Case {
        char type;
        const char* frame;
    };
    for (const Case& c :
         {Case{'1', "1234"}, Case{'2', "5D4840D6A1B2C3"}, Case{'3', "8D4840D6202CC371C32CE0576098"}}) {
        ModesMessage m;
        ASSERT_TRUE(parse(m, FORMAT_BEAST, beastUnit(c.type, c.frame))) << c.type;
        EXPECT_EQ(m.data, hex(c.frame));
        EXPECT_EQ(m.timestampValue(), 0x001122334455ull);
        EXPECT_EQ(m.signal, 0xC8);
    }
}

// A type that does not match the frame length, type '4', a first byte other than 0x1A, and a
// 10-byte unit (a type-1 unit needs 9 + 2 = 11) are all refused.
TEST(ModesMessageTest, BeastRejectsWrongTypeLengthOrStart) {
    ModesMessage m;
    EXPECT_FALSE(
        parse(m, FORMAT_BEAST, beastUnit('2', "8D4840D6202CC371C32CE0576098")));  // type 2, length 23
    EXPECT_FALSE(parse(m, FORMAT_BEAST, beastUnit('3', "5D4840D6A1B2C3")));
    EXPECT_FALSE(parse(m, FORMAT_BEAST, beastUnit('4', "8D4840D6202CC371C32CE0576098")));
    auto unit = beastUnit('1', "1234");
    unit[0] = 0x1B;
    EXPECT_FALSE(parse(m, FORMAT_BEAST, unit));
    EXPECT_FALSE(
        parse(m, FORMAT_BEAST, std::vector<uint8_t>{0x1A, '1', 0, 0, 0, 0, 0, 0, 0, 0}));  // 10 bytes
    EXPECT_TRUE(m.data.empty());
}

// A kind byte, a zero byte, the three counter bytes, then the frame.
std::vector<uint8_t> sbsUnit(uint8_t kind, const std::string& frameHex) {
    std::vector<uint8_t> unit = {kind, 0x00, 0x33, 0x22, 0x11};  // counter 0x112233, little-endian
    const auto frame = hex(frameHex);
    unit.insert(unit.end(), frame.begin(), frame.end());
    return unit;
}

// Parse rebuilds the last three bytes as the CRC of the rest XOR the residual. With residual 0
// they become the plain CRC, so "…E0000000" comes back as the clean frame.
TEST(ModesMessageTest, SbsBinaryRestoresParityFromResidual) {
    // The packet carries the residual (0 for a clean squitter) where the parity was.
    const auto clean = hex("8D4840D6202CC371C32CE0576098");
    for (uint8_t kind : {uint8_t{1}, uint8_t{5}}) {
        ModesMessage m;
        ASSERT_TRUE(parse(m, FORMAT_SBS10001, sbsUnit(kind, "8D4840D6202CC371C32CE0000000")));
        EXPECT_EQ(m.data, clean);
        EXPECT_EQ(m.timestampValue(), 0x112233ull);
        EXPECT_EQ(m.signal, 0);
    }

    // A DF 4 reply: residual equal to the address gives back the address/parity field.
    auto reply = hex("20001838000000");
    const uint32_t address = 0x4840D6;
    // The parity the DF 4 reply must end up with is the CRC of its first four bytes XOR the
    // address, so modesCrcResidual of the result gives 0x4840D6 back.
    const uint32_t parity = modesCrc(reply.data(), 4) ^ address;
    ModesMessage m;
    ASSERT_TRUE(parse(m, FORMAT_SBS10001, sbsUnit(7, "200018384840D6")));
    reply[4] = static_cast<uint8_t>(parity >> 16);
    reply[5] = static_cast<uint8_t>(parity >> 8);
    reply[6] = static_cast<uint8_t>(parity);
    EXPECT_EQ(m.data, reply);
    EXPECT_EQ(modesCrcResidual(m.data.data(), 7), address);
}

// Kind 9 with 2 bytes is copied as it stands. A 3-byte kind 9, a 14-byte kind 7, 7-byte kinds 1
// and 3, and an empty unit are refused.
TEST(ModesMessageTest, SbsBinaryModeAcAndBadLengths) {
    ModesMessage m;
    ASSERT_TRUE(parse(m, FORMAT_SBS10001, sbsUnit(9, "1234")));
    EXPECT_EQ(m.data, hex("1234"));  // no parity to restore

    EXPECT_FALSE(parse(m, FORMAT_SBS10001, sbsUnit(9, "123456")));
    EXPECT_FALSE(parse(m, FORMAT_SBS10001, sbsUnit(7, "8D4840D6202CC371C32CE0576098")));
    EXPECT_FALSE(parse(m, FORMAT_SBS10001, sbsUnit(1, "5D4840D6A1B2C3")));
    EXPECT_FALSE(parse(m, FORMAT_SBS10001, sbsUnit(3, "5D4840D6A1B2C3")));
    EXPECT_FALSE(parse(m, FORMAT_SBS10001, std::vector<uint8_t>{}));
    EXPECT_TRUE(m.data.empty());
}

// MSG lines are copied byte for byte and an empty one still succeeds with length 0. BIN is also
// copied byte for byte, but an empty BIN unit fails.
TEST(ModesMessageTest, TextAndRawFramesCopiedUnchanged) {
    ModesMessage m;
    const auto line = bytesOf(
        "MSG,3,1,1,4840D6,1,2015/03/03,10:00:00.000,2015/03/03,10:00:00.000,,35000,,,52.1,3.9,,,0,0,0,0");
    ASSERT_TRUE(parse(m, FORMAT_MSG, line));
    EXPECT_EQ(m.data, line);
    EXPECT_TRUE(parse(m, FORMAT_MSG, {}));
    EXPECT_EQ(m.length, 0u);

    const auto frame = hex("8D4840D6202CC371C32CE0576098");
    ASSERT_TRUE(parse(m, FORMAT_BIN, frame));
    EXPECT_EQ(m.data, frame);
    EXPECT_FALSE(parse(m, FORMAT_BIN, {}));
}

TEST(ModesMessageTest, OutputOnlyAndUnknownFormatsRejected) {
    ModesMessage m;
    const auto frame = hex("8D4840D6202CC371C32CE0576098");
    // Formats with no input parser, and the out-of-range value 42, must each return false and
    // clear data.
    for (MessageFormat f : {FORMAT_NONE, FORMAT_SBS30006, FORMAT_FATSV, static_cast<MessageFormat>(42)}) {
        EXPECT_FALSE(parse(m, f, frame)) << f;
        EXPECT_TRUE(m.data.empty());
    }
}

// fromSbsText, set before the first parse, must survive two parses. The AVR parse resets the Beast
// timestamp and signal to 0 and stamps time no earlier than the clock read just before it.
TEST(ModesMessageTest, ReparseReplacesDataAndKeepsSourceMarks) {
    ModesMessage m;
    m.fromSbsText = true;
    ASSERT_TRUE(parse(m, FORMAT_BEAST, beastUnit('3', "8D4840D6202CC371C32CE0576098")));
    const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
    ASSERT_TRUE(parse(m, FORMAT_AVR, bytesOf("*1234;")));
    EXPECT_EQ(m.data, hex("1234"));
    EXPECT_EQ(m.timestampValue(), 0u);
    EXPECT_EQ(m.signal, 0);
    EXPECT_TRUE(m.fromSbsText);
    EXPECT_GE(m.time, before);
    EXPECT_FALSE(parse(m, FORMAT_AVR, bytesOf("garbage")));
    EXPECT_TRUE(m.data.empty());
    EXPECT_EQ(m.length, 0u);
}

// Frames of 7, 14 and 2 bytes arrive in mixed order so that each step shrinks, grows or keeps the
// previous size.
TEST(ModesMessageTest, OneRecordParsedOverAndOverHoldsOnlyTheLatestFrame) {
    // Longer, shorter, equal and failed units in turn: no byte of an earlier frame survives.
    ModesMessage m;
    const char* const frames[] = {"5D4840D6A1B2C3",
                                  "8D4840D6202CC371C32CE0576098",
                                  "1234",
                                  "8D4840D6202CC371C32CE0576098",
                                  "8DABCDEF202CC371C32CE0576011",
                                  "5D4840D6A1B2C3",
                                  "1234",
                                  "5DFFFFFFA1B2C3"};
    for (const char* frame : frames) {
        // Picks the Beast type from the digit count: 4 digits give '1', 14 give '2', and any other
        // count gives '3'.
        const char type = std::string(frame).size() == 4 ? '1' : std::string(frame).size() == 14 ? '2' : '3';
        ASSERT_TRUE(parse(m, FORMAT_BEAST, beastUnit(type, frame))) << frame;
        EXPECT_EQ(m.data, hex(frame)) << frame;
        EXPECT_EQ(m.length, m.data.size());
    }
    ASSERT_TRUE(parse(m, FORMAT_MSG, {}));
    EXPECT_TRUE(m.data.empty());
    ASSERT_TRUE(parse(m, FORMAT_BEAST, beastUnit('3', "8D4840D6202CC371C32CE0576098")));
    // A null buffer with length 11 must fail and still clear the frame parsed just before.
    EXPECT_FALSE(parse(m, FORMAT_BEAST, nullptr, 11));
    EXPECT_TRUE(m.data.empty());
}

// Every starting size from 0 to 20 is tried against every count from 0 to 20. The target must end
// up exactly the first count source bytes, with none of its 0x55 filler left.
TEST(FrameBytesTest, EveryLengthUpToTwentyOverEveryLength) {
    std::vector<uint8_t> source(20);
    // Distinct bytes 0xA0, 0xA1, … make any misplaced or stale byte show in the comparison.
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(0xA0 + i);
    for (std::size_t before = 0; before <= 20; ++before) {
        for (std::size_t count = 0; count <= 20; ++count) {
            std::vector<uint8_t> target(before, 0x55);
            assignFrameBytes(target, source.data(), count);
            EXPECT_EQ(target, std::vector<uint8_t>(source.begin(), source.begin() + count))
                << before << " then " << count;
        }
    }
}

// The copy must take every field of the ModesMessage, including the estimator pointer, id and mlat
// mark. isSbsText is false after a Beast parse and true after an MSG parse, independent of
// fromSbsText.
TEST(MessageTest, CopiesEveryFieldOfTheFrame) {
    CoverageEstimator estimator;
    ModesMessage m;
    ASSERT_TRUE(parse(m, FORMAT_BEAST, beastUnit('3', "8D4840D6202CC371C32CE0576098")));
    m.mlat = true;
    m.fromSbsText = true;
    m.estimator = &estimator;
    m.hasId = true;
    m.id = "rx1";
    m.time = 1425376800;

    const Message copy(m);
    EXPECT_EQ(copy.data, m.data);
    EXPECT_EQ(copy.length, 14u);
    EXPECT_EQ(copy.signal, 0xC8);
    EXPECT_EQ(copy.timestamp, m.timestamp);
    EXPECT_FALSE(copy.isSbsText);
    EXPECT_TRUE(copy.fromSbsText);
    EXPECT_EQ(copy.time, 1425376800u);
    EXPECT_EQ(copy.estimator, &estimator);
    EXPECT_TRUE(copy.hasId);
    EXPECT_EQ(copy.id, "rx1");
    EXPECT_TRUE(copy.mlat);

    ASSERT_TRUE(parse(m, FORMAT_MSG, bytesOf("MSG,8,,,,")));
    EXPECT_TRUE(Message(m).isSbsText);
}

}  // namespace
