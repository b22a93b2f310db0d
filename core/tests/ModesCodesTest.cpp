#include <gtest/gtest.h>

#include "core/decode/ModesCodes.h"

namespace {

// Bit positions in the 13-bit code layout C1 A1 C2 A2 C4 A4 X B1 D1 B2 D2 B4 D4.
enum : int {
    C1 = 12,
    A1 = 11,
    C2 = 10,
    A2 = 9,
    C4 = 8,
    A4 = 7,
    X = 6,
    B1 = 5,
    D1 = 4,
    B2 = 3,
    D2 = 2,
    B4 = 1,
    D4 = 0
};

uint32_t pulses(std::initializer_list<int> bits) {
    uint32_t code = 0;
    for (int bit : bits) {
        code |= 1u << bit;
    }
    return code;
}

// Mode C encoding of an altitude, written from the published code definition: the 500-foot
// band in Gray code over D2 D4 A1 A2 A4 B1 B2 B4, the 100-foot step in the five-state
// reflected code over C1 C2 C4.
uint32_t encodeGillham(int32_t feet) {
    const int32_t steps = (feet + 1200) / 100;
    const uint32_t band = static_cast<uint32_t>(steps / 5);
    int32_t step = steps % 5 + 1;
    if (band & 1) {
        step = 6 - step;
    }
    static constexpr uint32_t kStepCode[6] = {0, 0b001, 0b011, 0b010, 0b110, 0b100};  // C1 C2 C4
    const uint32_t c = kStepCode[step];
    const uint32_t g = band ^ (band >> 1);
    const int bandBits[8] = {D2, D4, A1, A2, A4, B1, B2, B4};
    uint32_t code = 0;
    for (int i = 0; i < 8; ++i) {
        if ((g >> (7 - i)) & 1) {
            code |= 1u << bandBits[i];
        }
    }
    if (c & 4) code |= 1u << C1;
    if (c & 2) code |= 1u << C2;
    if (c & 1) code |= 1u << C4;
    return code;
}

TEST(ModesCodesTest, GillhamDecodesEveryHundredFeetFromMinus1200) {
    for (int32_t feet = -1200; feet <= 126700; feet += 100) {
        int32_t decoded = 0;
        ASSERT_TRUE(gillhamAltitude(encodeGillham(feet), decoded)) << feet;
        ASSERT_EQ(decoded, feet);
    }
}

TEST(ModesCodesTest, GillhamKnownCodes) {
    struct Case {
        uint32_t code;
        bool valid;
        int32_t feet;
    };
    const Case cases[] = {
        {pulses({C4}), true, -1200},  // lowest code
        {pulses({C2, C4}), true, -1100},
        {pulses({C1}), true, -800},      // C1 alone is the fifth step of the first band
        {pulses({B4, C1}), true, -700},  // next band runs backwards
        {pulses({B4, C4}), true, -300},
        {pulses({B4, C4, X}), true, -300},  // the M position is not part of the code
        {0, false, 0},                      // no altitude
        {pulses({A1, B1}), false, 0},       // 100-foot group 0
        {pulses({C1, C4}), false, 0},       // Gray 101: group 6
        {pulses({C1, C2, C4}), false, 0},   // Gray 111: group 5
    };
    for (const Case& c : cases) {
        int32_t feet = 12345;
        EXPECT_EQ(gillhamAltitude(c.code, feet), c.valid) << std::hex << c.code;
        if (c.valid) {
            EXPECT_EQ(feet, c.feet) << std::hex << c.code;
        } else {
            EXPECT_EQ(feet, 12345) << "an invalid code leaves the output alone";
        }
    }
}

TEST(ModesCodesTest, IdentityBitsLandInTheirOctalDigits) {
    struct Case {
        int bit;
        int32_t squawk;
    };
    const Case cases[] = {
        {C1, 0x0010}, {A1, 0x1000}, {C2, 0x0020}, {A2, 0x2000}, {C4, 0x0040}, {A4, 0x4000}, {X, 0x0000},
        {B1, 0x0100}, {D1, 0x0001}, {B2, 0x0200}, {D2, 0x0002}, {B4, 0x0400}, {D4, 0x0004},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(identityToSquawk(1u << c.bit), c.squawk) << "bit " << c.bit;
    }
    EXPECT_EQ(identityToSquawk(pulses({A4, A2, A1, B4, B2, B1, C4, C2, C1, D4, D2, D1})), 0x7777);
    EXPECT_EQ(identityToSquawk(pulses({A4, A2, A1, B4, B2, B1, D4})), 0x7704);
    EXPECT_EQ(identityToSquawk(0), 0);
}

TEST(ModesCodesTest, AltitudeFieldWidthsAndTwentyFiveFootValue) {
    // 12-bit field C1 A1 C2 A2 C4 A4 B1 Q B2 D2 B4 D4 gains the M position as bit 6.
    EXPECT_EQ(altitude12To13(0xFFF), 0x1FBFu);
    EXPECT_EQ(altitude12To13(0x040), 0x080u);
    EXPECT_EQ(altitude12To13(0x03F), 0x03Fu);
    // 38000 ft: N = 1560 around M = 0 and Q = 1.
    EXPECT_EQ(altitude25FootValue(0x1838), 1560u);
    EXPECT_EQ(altitude25FootValue(0x1FFF & ~0x50u), 0x7FFu);
}

TEST(ModesCodesTest, CallsignCharacters) {
    struct Case {
        const char* hex;
        bool present;
        const char* text;
    };
    const Case cases[] = {
        {"2CC371C32CE0", true, "KLM1023"},  {"15A678D4D220", true, "EZY85MH"},
        {"820820820820", true, ""},          // eight blanks
        {"000000000000", false, ""},         // nothing sent
        {"000001000000", true, "@@@A@@@@"},  // index 0 is '@', not a blank
        {"820820320820", true, "L"},         // blanks around are trimmed
        {"FFFFFFFFFFFF", true, ""},          // index 63 is a blank
    };
    for (const Case& c : cases) {
        uint8_t bytes[6];
        for (int i = 0; i < 6; ++i) {
            bytes[i] = static_cast<uint8_t>(std::stoul(std::string(c.hex + 2 * i, 2), nullptr, 16));
        }
        std::string out = "unchanged";
        EXPECT_EQ(decodeCallsignChars(bytes, out), c.present) << c.hex;
        EXPECT_EQ(out, c.present ? c.text : "unchanged") << c.hex;
    }
}

}  // namespace
