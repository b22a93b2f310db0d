#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "core/decode/CommB.h"
#include "core/model/ModesData.h"
#include "core/tests/FrameTestSupport.h"

namespace {

using frametest::decodeBytes;
using frametest::Decoded;
using frametest::decodeFrame;
using frametest::fromHex;
using frametest::putBits;
using frametest::setParity;

struct Bits {
    int first;
    int last;
    uint32_t value;
};

// A 56-bit MB field from bit ranges numbered 1 to 56.
std::vector<uint8_t> field(std::initializer_list<Bits> bits) {
    std::vector<uint8_t> mb(7, 0);
    for (const Bits& b : bits) {
        putBits(mb, b.first, b.last, b.value, 0);
    }
    return mb;
}

const ModesField kRegisters[] = {ModesField::BDS20, ModesField::BDS40, ModesField::BDS44, ModesField::BDS50,
                                 ModesField::BDS60};

// Infers the register and checks that exactly `expected` (or no register) was flagged.
ModesData infer(const std::vector<uint8_t>& mb, bool recognised, ModesField expected,
                const std::string& what) {
    ModesData data;
    EXPECT_EQ(CommB(mb.data()).infer(data), recognised) << what;
    for (ModesField reg : kRegisters) {
        EXPECT_EQ(data.has(reg), recognised && reg == expected) << what << ": " << ModesData::label(reg);
    }
    return data;
}

TEST(CommBTest, BitNumbering) {
    const std::vector<uint8_t> mb = fromHex("80000000000001");
    const CommB b(mb.data());
    EXPECT_TRUE(b.bit(1));
    EXPECT_FALSE(b.bit(2));
    EXPECT_TRUE(b.bit(56));
    EXPECT_EQ(b.bits(1, 4), 8u);
    EXPECT_EQ(b.bits(49, 56), 1u);
    EXPECT_TRUE(b.clean(2, 55));
    const std::vector<uint8_t> negative = field({{2, 2, 1}, {3, 11, 0x1FF}});
    EXPECT_EQ(CommB(negative.data()).signedBits(2, 3, 11), -1);
}

TEST(CommBTest, NothingInAnEmptyField) {
    infer(std::vector<uint8_t>(7, 0), false, ModesField::BDS20, "zeros");
}

TEST(CommBTest, MeteorologicalRoutineReport) {
    // Source 1, wind 22 kt from raw direction 245 (172 degrees), temperature -48.75 (-195 quarters).
    ModesData d = infer(field({{1, 4, 1},
                               {5, 5, 1},
                               {6, 14, 22},
                               {15, 22, 245},
                               {23, 23, 1},
                               {24, 24, 1},
                               {25, 34, 1024 - 195}}),
                        true, ModesField::BDS44, "wind and temperature");
    EXPECT_EQ(d.WSPD, 22);
    EXPECT_EQ(d.WDIR, 172);
    EXPECT_DOUBLE_EQ(d.TEMP, -48.75);

    d = infer(field({{1, 4, 4}, {23, 23, 1}, {25, 34, 240}}), true, ModesField::BDS44, "warmest");
    EXPECT_DOUBLE_EQ(d.TEMP, 60);
    EXPECT_FALSE(d.has(ModesField::WSPD) || d.has(ModesField::WDIR));

    d = infer(field({{1, 4, 2}, {47, 47, 1}, {48, 49, 3}}), true, ModesField::BDS44, "turbulence only");
    EXPECT_FALSE(d.has(ModesField::TEMP) || d.has(ModesField::WSPD));

    struct Case {
        const char* what;
        std::vector<uint8_t> mb;
    };
    const Case rejected[] = {
        {"source 0", field({{1, 4, 0}, {23, 23, 1}, {25, 34, 40}})},
        {"source 5", field({{1, 4, 5}, {23, 23, 1}, {25, 34, 40}})},
        {"no status", field({{1, 4, 1}})},
        {"wind without status", field({{1, 4, 1}, {23, 23, 1}, {6, 14, 22}})},
        {"too warm", field({{1, 4, 1}, {23, 23, 1}, {25, 34, 241}})},
        {"too cold", field({{1, 4, 1}, {23, 23, 1}, {24, 24, 1}, {25, 34, 1024 - 321}})},
        {"humidity without status", field({{1, 4, 1}, {23, 23, 1}, {51, 56, 9}})},
        {"pressure without status", field({{1, 4, 1}, {23, 23, 1}, {36, 46, 9}})},
    };
    for (const Case& c : rejected) {
        ModesData data;
        CommB(c.mb.data()).infer(data);
        EXPECT_FALSE(data.has(ModesField::BDS44)) << c.what;
    }
}

TEST(CommBTest, SelectedVerticalIntention) {
    // Published reply: MCP and FMS 3008 ft, QNH 1020 hPa.
    ModesData d = infer(fromHex("85E42F31300000"), true, ModesField::BDS40, "published");
    EXPECT_EQ(d.MCP, 30);
    EXPECT_EQ(d.FMS, 30);
    EXPECT_EQ(d.QNH, 1020);
    EXPECT_FALSE(d.has(ModesField::FCU) || d.has(ModesField::MCPS));

    d = infer(field({{1, 1, 1}, {2, 13, 6}, {48, 48, 1}, {49, 51, 5}, {54, 54, 1}, {55, 56, 2}}), true,
              ModesField::BDS40, "96 ft");
    EXPECT_FALSE(d.has(ModesField::MCP));
    EXPECT_EQ(d.FCU, 5);
    EXPECT_EQ(d.MCPS, 2);

    struct Case {
        const char* what;
        std::vector<uint8_t> mb;
        ModesField stored;
        bool present;
    };
    const Case ranges[] = {
        {"MCP 49984 ft", field({{1, 1, 1}, {2, 13, 3124}}), ModesField::MCP, true},
        {"MCP 50000 ft", field({{1, 1, 1}, {2, 13, 3125}}), ModesField::MCP, false},
        {"FMS 112 ft", field({{14, 14, 1}, {15, 26, 7}}), ModesField::FMS, true},
        {"QNH 950.0", field({{27, 27, 1}, {28, 39, 1500}}), ModesField::QNH, false},
        {"QNH 950.1", field({{27, 27, 1}, {28, 39, 1501}}), ModesField::QNH, true},
        {"QNH 1100.0", field({{27, 27, 1}, {28, 39, 3000}}), ModesField::QNH, false},
    };
    for (const Case& c : ranges) {
        ModesData data;
        EXPECT_TRUE(CommB(c.mb.data()).infer(data)) << c.what;
        EXPECT_TRUE(data.has(ModesField::BDS40)) << c.what;
        EXPECT_EQ(data.has(c.stored), c.present) << c.what;
    }

    const Case rejected[] = {
        {"reserved 40-47", field({{1, 1, 1}, {2, 13, 188}, {45, 45, 1}}), ModesField::BDS40, false},
        {"reserved 52-53", field({{1, 1, 1}, {2, 13, 188}, {52, 52, 1}}), ModesField::BDS40, false},
        {"FMS value without status", field({{1, 1, 1}, {2, 13, 188}, {20, 20, 1}}), ModesField::BDS40, false},
        {"source without status", field({{1, 1, 1}, {55, 56, 1}}), ModesField::BDS40, false},
    };
    for (const Case& c : rejected) {
        ModesData data;
        CommB(c.mb.data()).infer(data);
        EXPECT_FALSE(data.has(ModesField::BDS40)) << c.what;
    }
}

TEST(CommBTest, TrackAndTurnReport) {
    // Published reply: roll 2.1, track 114.258 (kept in whole degrees), track rate 0.125, TAS 424.
    ModesData d = infer(fromHex("81951536E024D4"), true, ModesField::BDS50, "published");
    EXPECT_DOUBLE_EQ(d.RA, 12 * 0.17578125);
    EXPECT_EQ(d.TT, 114);
    EXPECT_DOUBLE_EQ(d.TR, 0.125);
    EXPECT_EQ(d.TAS, 424);

    // Left roll of 35 degrees (199 steps) is out of range; a negative track wraps to 0-359.
    d = infer(field({{1, 1, 1},
                     {2, 2, 1},
                     {3, 11, 512 - 199},
                     {12, 12, 1},
                     {13, 13, 1},
                     {14, 23, 1024 - 512},
                     {35, 35, 1},
                     {36, 36, 1},
                     {37, 45, 512 - 16},
                     {46, 46, 1},
                     {47, 56, 200}}),
              true, ModesField::BDS50, "roll 35 left");
    EXPECT_FALSE(d.has(ModesField::RA));
    EXPECT_EQ(d.TT, 270);
    EXPECT_DOUBLE_EQ(d.TR, -0.5);
    EXPECT_EQ(d.TAS, 400);

    d = infer(field({{46, 46, 1}, {47, 56, 300}}), true, ModesField::BDS50, "TAS 600");
    EXPECT_FALSE(d.has(ModesField::TAS));
    d = infer(field({{12, 12, 1}, {13, 13, 1}, {14, 23, 1024 - 6}}), true, ModesField::BDS50, "track -1.05");
    EXPECT_EQ(d.TT, 359);
    d = infer(field({{12, 12, 1}, {13, 13, 1}, {14, 23, 1024 - 5}}), true, ModesField::BDS50, "track -0.88");
    EXPECT_EQ(d.TT, 0);  // truncated towards zero before the wrap
}

TEST(CommBTest, HeadingAndSpeedReport) {
    // Status MB13 alone, IAS 250.
    ModesData d = infer(field({{13, 13, 1}, {14, 23, 250}}), true, ModesField::BDS60, "IAS only");
    EXPECT_EQ(d.IAS, 250);
    EXPECT_FALSE(d.has(ModesField::HDG) || d.has(ModesField::MACH));

    // Heading 42 degrees, IAS 252, Mach 0.420. With the heading's last bit (MB12) clear, the IAS
    // status bit breaks the track report's rules.
    d = infer(field({{1, 1, 1}, {3, 12, 242}, {13, 13, 1}, {14, 23, 252}, {24, 24, 1}, {25, 34, 105}}), true,
              ModesField::BDS60, "published heading values");
    EXPECT_EQ(d.HDG, 42);
    EXPECT_EQ(d.HAB, 0);
    EXPECT_EQ(d.IAS, 252);
    EXPECT_EQ(d.MACH, 420);

    d = infer(field({{1, 1, 1},
                     {2, 2, 1},
                     {3, 12, 1024 - 512},
                     {13, 13, 1},
                     {14, 23, 40},
                     {24, 24, 1},
                     {25, 34, 250}}),
              true, ModesField::BDS60, "west, slow, Mach 1");
    EXPECT_EQ(d.HDG, 270);
    EXPECT_FALSE(d.has(ModesField::IAS));
    EXPECT_FALSE(d.has(ModesField::MACH));

    d = infer(field({{35, 35, 1}, {36, 45, 12}, {13, 13, 0}}), true, ModesField::BDS50,
              "a lone rate status reads as track and turn");
}

TEST(CommBTest, IdentificationOnlyWhenNothingEarlierFits) {
    // Published reply with callsign KLM1017.
    ModesData d = infer(fromHex("202CC371C31DE0"), true, ModesField::BDS20, "published");
    EXPECT_EQ(d.CALLSIGN, "KLM1017");

    // 0x20 then two '@' characters and a third with the temperature status bit: a valid
    // meteorological report (source 2, +10 degrees) wins over identification.
    d = infer(field({{1, 8, 0x20}, {23, 23, 1}, {25, 34, 40}}), true, ModesField::BDS44, "0x20 as weather");
    EXPECT_DOUBLE_EQ(d.TEMP, 10);
    EXPECT_FALSE(d.has(ModesField::CALLSIGN));

    // The same field with the status bit clear cannot be weather, so it is identification.
    d = infer(field({{1, 8, 0x20}, {24, 24, 1}, {25, 34, 40}}), true, ModesField::BDS20,
              "0x20 as identification");
    EXPECT_TRUE(d.has(ModesField::CALLSIGN));

    d = infer(field({{1, 8, 0x20}}), true, ModesField::BDS20, "identification without characters");
    EXPECT_FALSE(d.has(ModesField::CALLSIGN));

    infer(field({{1, 8, 0x21}, {9, 14, 1}}), false, ModesField::BDS20, "other register number");
}

TEST(CommBTest, InferenceOrder) {
    // Fits selected intention, track and turn, and heading and speed: the first wins.
    infer(field({{1, 1, 1}, {2, 11, 40}}), true, ModesField::BDS40, "intention before track");
    // A status bit in the intention's reserved bits leaves track and turn first.
    infer(field({{1, 1, 1}, {2, 11, 40}, {46, 46, 1}, {47, 56, 212}}), true, ModesField::BDS50,
          "track before heading");
    // MB12 set without its track value reads as heading and speed only when MB2-12 carry the heading.
    infer(field({{1, 1, 1}, {2, 12, 3}, {13, 13, 1}, {14, 23, 250}, {46, 46, 1}}), true, ModesField::BDS50,
          "track fits when 13-23 ride on MB12");
    infer(field({{1, 1, 1}, {10, 10, 1}, {13, 13, 1}, {14, 23, 250}, {46, 46, 1}}), true, ModesField::BDS60,
          "heading when the track report's status rules fail");
}

// A whole Comm-B reply carrying the field, its parity overlaid with the address as a
// transponder sends it: DF 20 after an altitude of 9200 ft, DF 21 after an identity.
constexpr uint32_t kAddress = 0x484CB8;

std::vector<uint8_t> reply(int df, const std::vector<uint8_t>& mb) {
    std::vector<uint8_t> frame = fromHex(df == 20 ? "A0000638" : "A80011BB");
    frame.insert(frame.end(), mb.begin(), mb.end());
    frame.resize(14);
    setParity(frame, kAddress);
    return frame;
}

// Track and turn fields that also fit the heading and speed report's status rules (roll and
// heading share MB1, the track status MB12 is clear), so a rejected one is read as heading
// and speed. Speeds in knots, roll in 45/256-degree steps; a negative speed leaves it out.
std::vector<uint8_t> turnOrHeading(int rollSteps, int groundSpeed, int airspeed) {
    std::vector<Bits> bits = {
        {1, 1, 1}, {2, 2, rollSteps < 0 ? 1u : 0u}, {3, 11, static_cast<uint32_t>(rollSteps) & 0x1FF}};
    if (groundSpeed >= 0) {
        bits.push_back({24, 24, 1});
        bits.push_back({25, 34, static_cast<uint32_t>(groundSpeed / 2)});
    }
    if (airspeed >= 0) {
        bits.push_back({46, 46, 1});
        bits.push_back({47, 56, static_cast<uint32_t>(airspeed / 2)});
    }
    std::vector<uint8_t> mb(7, 0);
    for (const Bits& b : bits) {
        putBits(mb, b.first, b.last, b.value, 0);
    }
    return mb;
}

const ModesField kTrackAndTurnValues[] = {ModesField::RA, ModesField::TT, ModesField::TR, ModesField::TAS};
const ModesField kHeadingAndSpeedValues[] = {ModesField::HDG, ModesField::HAB, ModesField::IAS,
                                             ModesField::MACH};

enum class Reading { TrackAndTurn, HeadingAndSpeed, Nothing };

struct ReplyCase {
    const char* what;
    std::vector<uint8_t> frame;
    Reading expected;
};

TEST(CommBTest, TrackAndTurnOnlyWhenRollAndSpeedsArePlausible) {
    const ReplyCase cases[] = {
        // Recorded at 9200 ft: read as track and turn it would roll 76.6 degrees.
        {"recorded heading and speed, DF 20", fromHex("A0000638B699F11BE3846DCA35F9"),
         Reading::HeadingAndSpeed},
        // Recorded: ground speed 424 kt against a true airspeed of 2038 kt.
        {"recorded heading and speed, DF 21", fromHex("A80011BBA87A11353FE7FBAB3D1D"),
         Reading::HeadingAndSpeed},
        {"speeds 200 kt apart", reply(20, turnOrHeading(11, 400, 200)), Reading::TrackAndTurn},
        {"speeds 202 kt apart", reply(20, turnOrHeading(11, 402, 200)), Reading::HeadingAndSpeed},
        {"airspeed 202 kt above ground speed", reply(21, turnOrHeading(11, 200, 402)),
         Reading::HeadingAndSpeed},
        {"true airspeed 600", reply(20, turnOrHeading(11, 590, 600)), Reading::TrackAndTurn},
        {"true airspeed 602", reply(20, turnOrHeading(11, 590, 602)), Reading::HeadingAndSpeed},
        {"ground speed 600", reply(21, turnOrHeading(11, 600, -1)), Reading::TrackAndTurn},
        {"ground speed 602", reply(21, turnOrHeading(11, 602, -1)), Reading::HeadingAndSpeed},
        {"roll 49.9 right", reply(20, turnOrHeading(284, 420, 440)), Reading::TrackAndTurn},
        {"roll 50.1 right", reply(20, turnOrHeading(285, 420, 440)), Reading::HeadingAndSpeed},
        {"roll 49.9 left", reply(21, turnOrHeading(-284, 420, 440)), Reading::TrackAndTurn},
        {"roll 50.1 left", reply(21, turnOrHeading(-285, 420, 440)), Reading::HeadingAndSpeed},
        // Only what is present is tested: no ground speed, no gap.
        {"true airspeed 590 without ground speed", reply(20, turnOrHeading(11, -1, 590)),
         Reading::TrackAndTurn},
        {"ground speed 500 without airspeed or roll",
         reply(21, field({{12, 12, 1}, {14, 23, 256}, {24, 24, 1}, {25, 34, 250}})), Reading::TrackAndTurn},
        // Implausible, and the track value behind a clear MB13 rules out heading and speed.
        {"roll 60 with a track", reply(20, field({{1, 1, 1}, {3, 11, 341}, {12, 12, 1}, {14, 23, 256}})),
         Reading::Nothing},
    };
    ModesDecoder decoder;
    for (const ReplyCase& c : cases) {
        const Decoded d = decodeBytes(decoder, c.frame);
        ASSERT_TRUE(d.ok) << c.what;
        const ModesData& data = *d;
        const bool turn = c.expected == Reading::TrackAndTurn;
        const bool heading = c.expected == Reading::HeadingAndSpeed;
        EXPECT_EQ(data.has(ModesField::BDS50), turn) << c.what;
        EXPECT_EQ(data.has(ModesField::BDS60), heading) << c.what;
        EXPECT_FALSE(data.has(ModesField::BDS20) || data.has(ModesField::BDS40) ||
                     data.has(ModesField::BDS44))
            << c.what;
        // A rejected candidate leaves none of its values behind.
        for (ModesField f : kTrackAndTurnValues) {
            EXPECT_TRUE(turn || !data.has(f)) << c.what << ": " << ModesData::label(f);
        }
        for (ModesField f : kHeadingAndSpeedValues) {
            EXPECT_TRUE(heading || !data.has(f)) << c.what << ": " << ModesData::label(f);
        }
    }
}

TEST(CommBTest, RecordedHeadingAndSpeedReplyKeepsItsValues) {
    // Read as track and turn this showed TAS 218, track 224 and 3.5 degrees per second.
    const Decoded d = decodeFrame(fromHex("A0000638B699F11BE3846DCA35F9"));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d->ICAO, 0x484CB8u);
    EXPECT_EQ(d->ALTITUDE, 9200);
    EXPECT_TRUE(d->has(ModesField::BDS60));
    EXPECT_EQ(d->HDG, 153);  // 153.46, kept in whole degrees
    EXPECT_EQ(d->HAB, 0);
    EXPECT_EQ(d->IAS, 248);
    EXPECT_EQ(d->MACH, 444);
}

TEST(CommBTest, GenuineTrackAndTurnKeepsItsRegister) {
    // 35 degrees right (199 steps), track 90, ground speed 420, 1.5 degrees per second, TAS 440.
    const std::vector<uint8_t> mb = field({{1, 1, 1},
                                           {3, 11, 199},
                                           {12, 12, 1},
                                           {14, 23, 512},
                                           {24, 24, 1},
                                           {25, 34, 210},
                                           {35, 35, 1},
                                           {37, 45, 48},
                                           {46, 46, 1},
                                           {47, 56, 220}});
    for (int df : {20, 21}) {
        SCOPED_TRACE(df);
        const Decoded d = decodeFrame(reply(df, mb));
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d->ICAO, kAddress);
        EXPECT_TRUE(d->has(ModesField::BDS50));
        EXPECT_FALSE(d->has(ModesField::RA)) << "a 35-degree roll is out of the stored range";
        EXPECT_EQ(d->TT, 90);
        EXPECT_DOUBLE_EQ(d->TR, 1.5);
        EXPECT_EQ(d->TAS, 440);
        EXPECT_FALSE(d->has(ModesField::GS)) << "the ground speed is read only to judge the report";
    }
}

}  // namespace
