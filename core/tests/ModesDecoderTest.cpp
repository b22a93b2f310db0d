// Surveillance replies (DF 0, 4, 5, 11, 16, 20, 21) and the frame checks common to every format.

#include <gtest/gtest.h>

#include "core/decode/ModesDecoder.h"
#include "core/tests/FrameTestSupport.h"

namespace {

using namespace frametest;

constexpr uint32_t kIcao = 0x3C6586;

// A 7-byte reply with the 13-bit code in bits 20 to 32 and the address in the parity overlay.
std::vector<uint8_t> shortReply(int df, int fs, uint32_t code13, uint32_t icao = kIcao) {
    std::vector<uint8_t> frame(7, 0);
    frame[0] = static_cast<uint8_t>((df << 3) | fs);
    putBits(frame, 20, 32, code13, 0);
    setParity(frame, icao);
    return frame;
}

// Identity code of four octal digits, bits C1 A1 C2 A2 C4 A4 X B1 D1 B2 D2 B4 D4.
uint32_t identity(int a, int b, int c, int d) {
    const auto bit = [](int digit, int weight, int position) { return ((digit >> weight) & 1u) << position; };
    return bit(c, 0, 12) | bit(a, 0, 11) | bit(c, 1, 10) | bit(a, 1, 9) | bit(c, 2, 8) | bit(a, 2, 7) |
           bit(b, 0, 5) | bit(d, 0, 4) | bit(b, 1, 3) | bit(d, 1, 2) | bit(b, 2, 1) | bit(d, 2, 0);
}

TEST(ModesDecoderTest, ShortFramesAndWrongLengthsDoNotDecode) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> df4Long = shortReply(4, 0, 0x1838);
    df4Long.resize(14);
    std::vector<uint8_t> df20Short = shortReply(20, 0, 0x1838);
    std::vector<uint8_t> df17Short = shortReply(17, 5, 0);
    std::vector<uint8_t> df16Short = shortReply(16, 0, 0x1838);
    std::vector<uint8_t> unlisted = shortReply(24, 0, 0);
    const Case cases[] = {
        {"Mode A/C", {0x12, 0x34}},
        {"six bytes", std::vector<uint8_t>(6, 0x20)},
        {"DF 4 of 14 bytes", df4Long},
        {"DF 20 of 7 bytes", df20Short},
        {"DF 16 of 7 bytes", df16Short},
        {"DF 17 of 7 bytes", df17Short},
        {"DF 24", unlisted},
    };
    for (const Case& c : cases) {
        const Decoded d = decodeFrame(c.bytes);
        EXPECT_FALSE(d.ok) << c.what;
    }
    ModesDecoder decoder;
    const Decoded modeAc = decodeBytes(decoder, {0x12, 0x34});
    EXPECT_EQ(modeAc->TIMESTAMP, 0u);
    EXPECT_EQ(modeAc->presence[0] | modeAc->presence[1], 0u);
}

TEST(ModesDecoderTest, EveryDecodeStartsFromEmptyFields) {
    ModesDecoder decoder;
    auto data = std::make_shared<ModesData>();
    auto message = std::make_shared<Message>();
    message->data = fromHex("8D4840D6202CC371C32CE0576098");
    message->time = 77;
    ASSERT_TRUE(decoder.decode(message, data));
    ASSERT_TRUE(data->has(ModesField::CALLSIGN));

    message->data = shortReply(4, 0, 0x1838);
    ASSERT_TRUE(decoder.decode(message, data));
    EXPECT_FALSE(data->has(ModesField::CALLSIGN));
    EXPECT_FALSE(data->has(ModesField::CAT));
    EXPECT_EQ(data->TC, 0);
    EXPECT_EQ(data->DF, 4);
    EXPECT_EQ(data->TIMESTAMP, 77u);

    message->data = {0x01, 0x02};
    EXPECT_FALSE(decoder.decode(message, data));
    EXPECT_EQ(data->DF, 0);
    EXPECT_EQ(data->ICAO, 0u);
    EXPECT_EQ(data->TIMESTAMP, 0u);
    EXPECT_EQ(data->presence[0] | data->presence[1], 0u);
}

TEST(ModesDecoderTest, AltitudeCodes) {
    struct Case {
        const char* what;
        uint32_t code13;
        bool present;
        int32_t feet;
        int32_t mbit;
        int32_t qbit;
    };
    const Case cases[] = {
        {"25-foot 38000", 0x1838, true, 38000, 0, 1},
        {"25-foot lowest", 0x0010, true, -1000, 0, 1},
        {"25-foot highest", 0x1FBF, true, 50175, 0, 1},
        {"Gillham -1200", 1u << 8, true, -1200, 0, 0},              // C4
        {"Gillham -300", (1u << 1) | (1u << 8), true, -300, 0, 0},  // B4 C4
        {"Gillham with M set", (1u << 8) | (1u << 6), true, -1200, 1, 0},
        {"no altitude", 0, false, 0, 0, 0},
        {"invalid Gillham", (1u << 11) | (1u << 5), false, 0, 0, 0},  // A1 B1, no C pulse
    };
    for (const Case& c : cases) {
        for (int df : {0, 4, 16, 20}) {
            std::vector<uint8_t> frame = shortReply(df, 0, c.code13);
            if (df >= 16) {
                frame.resize(14);
                setParity(frame, kIcao);
            }
            const Decoded d = decodeFrame(frame);
            ASSERT_TRUE(d.ok) << c.what << " DF " << df;
            EXPECT_EQ(d->ICAO, kIcao);
            EXPECT_EQ(d->has(ModesField::ALTITUDE), c.present) << c.what << " DF " << df;
            if (c.present) {
                EXPECT_EQ(d->ALTITUDE, c.feet) << c.what << " DF " << df;
            }
            EXPECT_TRUE(d->has(ModesField::MBIT) && d->has(ModesField::QBIT));
            EXPECT_EQ(d->MBIT, c.mbit) << c.what;
            EXPECT_EQ(d->QBIT, c.qbit) << c.what;
        }
    }
}

TEST(ModesDecoderTest, MetricAltitudeIsConvertedFromTensOfMetres) {
    // N = 0x62 (98): (980 - 300) m = 2231.08 ft, rounded.
    const uint32_t n = 98;
    const uint32_t code = ((n & 0x7E0) << 2) | ((n & 0x10) << 1) | (n & 0xF) | (1u << 6) | (1u << 4);
    const Decoded d = decodeFrame(shortReply(4, 0, code));
    ASSERT_TRUE(d->has(ModesField::ALTITUDE));
    EXPECT_EQ(d->ALTITUDE, 2231);
}

TEST(ModesDecoderTest, FlightStatusFlags) {
    struct Case {
        int fs;
        int gr;  // -1 absent
        int spi;
        int acas;
    };
    const Case cases[] = {
        {0, 0, 0, 0},  {1, 1, 0, 0},  {2, 0, 0, 1},    {3, 1, 0, 1},
        {4, -1, 1, 1}, {5, -1, 1, 0}, {6, -1, -1, -1}, {7, -1, -1, -1},
    };
    const auto check = [](const ModesData& d, ModesField field, int expected, uint8_t value, int fs) {
        EXPECT_EQ(d.has(field), expected >= 0) << "FS " << fs << " " << ModesData::label(field);
        if (expected >= 0) {
            EXPECT_EQ(value, expected) << "FS " << fs << " " << ModesData::label(field);
        }
    };
    for (const Case& c : cases) {
        const Decoded d = decodeFrame(shortReply(5, c.fs, 0));
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d->FS, c.fs);
        check(*d, ModesField::GR, c.gr, d->GR, c.fs);
        check(*d, ModesField::SPI, c.spi, d->SPI, c.fs);
        check(*d, ModesField::ACAS, c.acas, d->ACAS, c.fs);
    }
}

TEST(ModesDecoderTest, IdentityRepliesAndEmergencyCodes) {
    struct Case {
        int a, b, c, d;
        int32_t squawk;
        uint8_t pa;
    };
    const Case cases[] = {
        {7, 7, 0, 0, 0x7700, 1}, {7, 6, 0, 0, 0x7600, 1}, {7, 5, 0, 0, 0x7500, 1}, {7, 4, 0, 0, 0x7400, 0},
        {7, 7, 0, 4, 0x7704, 0}, {1, 2, 3, 4, 0x1234, 0}, {0, 0, 0, 0, 0x0000, 0}, {7, 7, 7, 7, 0x7777, 0},
    };
    for (const Case& c : cases) {
        for (int df : {5, 21}) {
            std::vector<uint8_t> frame = shortReply(df, 0, identity(c.a, c.b, c.c, c.d));
            if (df == 21) {
                frame.resize(14);
                setParity(frame, kIcao);
            }
            const Decoded d = decodeFrame(frame);
            ASSERT_TRUE(d.ok);
            ASSERT_TRUE(d->has(ModesField::SQUAWK) && d->has(ModesField::PA));
            EXPECT_EQ(d->SQUAWK, c.squawk) << std::hex << c.squawk;
            EXPECT_EQ(d->PA, c.pa) << std::hex << c.squawk;
            EXPECT_FALSE(d->has(ModesField::ALTITUDE));
        }
    }
}

TEST(ModesDecoderTest, SurveillanceHeaderFields) {
    // DF 4: FS 1, DR 17, UM 45 (101 101).
    std::vector<uint8_t> frame = shortReply(4, 1, 0x1838);
    putBits(frame, 9, 13, 17, 0);
    putBits(frame, 14, 19, 45, 0);
    setParity(frame, kIcao);
    const Decoded d = decodeFrame(frame);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d->DR, 17);
    EXPECT_EQ(d->UM, 45);
    EXPECT_EQ(d->GR, 1);
    EXPECT_EQ(d->ALTITUDE, 38000);
    EXPECT_FALSE(d->has(ModesField::CA));
}

TEST(ModesDecoderTest, AirAirSurveillanceFields) {
    for (int df : {0, 16}) {
        // VS 1, CC 1, SL 5, RI 11 (1011).
        std::vector<uint8_t> frame = shortReply(df, 0, 0x1838);
        putBits(frame, 6, 6, 1, 0);
        putBits(frame, 7, 7, 1, 0);
        putBits(frame, 9, 11, 5, 0);
        putBits(frame, 14, 17, 11, 0);
        if (df == 16) {
            frame.resize(14);
        }
        setParity(frame, kIcao);
        const Decoded d = decodeFrame(frame);
        ASSERT_TRUE(d.ok) << df;
        EXPECT_EQ(d->ICAO, kIcao);
        EXPECT_EQ(d->GR, 1);
        EXPECT_EQ(d->SL, 5);
        EXPECT_EQ(d->RI, 11);
        EXPECT_EQ(d->ALTITUDE, 38000);
        EXPECT_EQ(d->has(ModesField::CC), df == 0);
        if (df == 0) {
            EXPECT_EQ(d->CC, 1);
        }
    }
}

TEST(ModesDecoderTest, AllCallReplyInterrogatorCodes) {
    struct Case {
        uint32_t residual;
        bool present;
        int32_t value;
    };
    const Case cases[] = {
        {0x000000, false, 0}, {0x000005, true, 5},  {0x000025, true, 37}, {0x000010, false, 0},
        {0x00001F, true, 31}, {0x00004F, true, 79}, {0x000060, false, 0}, {0x000075, false, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> frame = {(11 << 3) | 5, 0x48, 0x40, 0xD6, 0, 0, 0};
        setParity(frame, c.residual);
        const Decoded d = decodeFrame(frame);
        ASSERT_TRUE(d.ok) << std::hex << c.residual;
        EXPECT_EQ(d->ICAO, 0x4840D6u);
        EXPECT_EQ(d->CA, 5);
        EXPECT_EQ(d->GR, 0);
        EXPECT_EQ(d->has(ModesField::II), c.present) << std::hex << c.residual;
        if (c.present) {
            EXPECT_EQ(d->II, c.value) << std::hex << c.residual;
        }
    }
}

TEST(ModesDecoderTest, CommBRepliesCarryTheirRegister) {
    // Published selected-intention reply: MCP and FMS altitude 3008 ft, QNH 1020 hPa.
    const Decoded d20 = decodeHex("A000029C85E42F313000007047D3");
    ASSERT_TRUE(d20.ok);
    EXPECT_EQ(d20->DF, 20);
    EXPECT_TRUE(d20->has(ModesField::BDS40));
    EXPECT_EQ(d20->MCP, 30);
    EXPECT_EQ(d20->FMS, 30);
    EXPECT_EQ(d20->QNH, 1020);
    EXPECT_EQ(d20->ALTITUDE, 3300);

    // The same register in a DF 21 reply, with identity 7700 in place of the altitude.
    std::vector<uint8_t> frame = fromHex("A800000085E42F31300000000000");
    putBits(frame, 20, 32, identity(7, 7, 0, 0), 0);
    setParity(frame, kIcao);
    const Decoded d21 = decodeFrame(frame);
    ASSERT_TRUE(d21.ok);
    EXPECT_EQ(d21->ICAO, kIcao);
    EXPECT_EQ(d21->SQUAWK, 0x7700);
    EXPECT_EQ(d21->PA, 1);
    EXPECT_TRUE(d21->has(ModesField::BDS40));

    // An unrecognised field still leaves a decoded reply.
    std::vector<uint8_t> blank = fromHex("A0001838");
    blank.resize(14);
    setParity(blank, kIcao);
    const Decoded none = decodeFrame(blank);
    EXPECT_TRUE(none.ok);
    EXPECT_FALSE(none->has(ModesField::BDS20) || none->has(ModesField::BDS40) ||
                 none->has(ModesField::BDS44) || none->has(ModesField::BDS50) ||
                 none->has(ModesField::BDS60));
}

}  // namespace
