// Extended squitters (DF 17, 18, 19) by type code.

#include <gtest/gtest.h>

#include "core/CoverageEstimator.h"
#include "core/decode/ModesDecoder.h"
#include "core/tests/FrameTestSupport.h"

namespace {

using namespace frametest;

// The address sits outside the addresses tested in the filter tests and is used by every frame
// built with squitter() in this file.
constexpr uint32_t kIcao = 0xA0B1C2;
constexpr uint32_t kTime = 1500000000;

// These are published frames checked whole, parity included, so any change to the hex breaks the
// expected decode rather than just the callsign.
TEST(ModesDecoderAdsbTest, PublishedIdentifications) {
    struct Case {
        const char* hex;
        uint32_t icao;
        const char* callsign;
        int32_t category;
    };
    const Case cases[] = {
        {"8D4840D6202CC371C32CE0576098", 0x4840D6, "KLM1023", 0},
        {"8D406B902015A678D4D220AA4BDA", 0x406B90, "EZY85MH", 0},
    };
    for (const Case& c : cases) {
        const Decoded d = decodeHex(c.hex);
        ASSERT_TRUE(d.ok) << c.hex;
        EXPECT_EQ(d->DF, 17);
        // The type code doubles as the category set: TC 4 is reported as CAT 4, and the three-bit
        // category within it comes out as CAT2.
        EXPECT_EQ(d->TC, 4);
        EXPECT_EQ(d->ICAO, c.icao);
        EXPECT_EQ(d->CA, 5);
        // GR is derived from the capability field, not from the message: capability 5 maps to
        // airborne, so GR is 0.
        EXPECT_EQ(d->GR, 0);  // capability 5: airborne
        ASSERT_TRUE(d->has(ModesField::CALLSIGN));
        EXPECT_EQ(d->CALLSIGN, c.callsign);
        EXPECT_EQ(d->CAT, 4);
        EXPECT_EQ(d->CAT2, c.category);
        // Identification messages carry no integrity value, so NIC must stay unset rather than
        // default to zero.
        EXPECT_FALSE(d->has(ModesField::NIC));
    }
}

TEST(ModesDecoderAdsbTest, IdentificationCategoryAndBlankCallsign) {
    // The third argument lands in CAT2, as the assertions below show: type code 2 with category 5.
    std::vector<uint8_t> frame = squitter(kIcao, 2, 5);
    // Zeroing all 48 callsign bits (ME 9 to 56) is the 'nothing sent' case, which must leave
    // CALLSIGN unset.
    putBits(frame, 9, 56, 0);  // nothing sent
    // Parity is recomputed after every edit in this file; without it the altered frame would carry
    // the old checksum.
    setParity(frame);
    Decoded d = decodeFrame(frame);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d->CAT, 2);
    EXPECT_EQ(d->CAT2, 5);
    EXPECT_FALSE(d->has(ModesField::CALLSIGN));

    for (int i = 0; i < 8; ++i) {
        // Eight six-bit characters of 32 each are all blanks; the callsign is then present but
        // trimmed to an empty string, unlike the all-zero case above.
        putBits(frame, 9 + 6 * i, 14 + 6 * i, 32);  // blank
    }
    setParity(frame);
    d = decodeFrame(frame);
    ASSERT_TRUE(d->has(ModesField::CALLSIGN));
    EXPECT_EQ(d->CALLSIGN, "");
}

TEST(ModesDecoderAdsbTest, PublishedAirbornePositionPair) {
    // One decoder instance is reused so the odd and even halves of the pair meet in its
    // per-address state.
    ModesDecoder decoder;
    CoverageEstimator estimator;
    const std::vector<uint8_t> odd = fromHex("8D40621D58C386435CC412692AD6");
    const std::vector<uint8_t> even = fromHex("8D40621D58C382D690C8AC2863A7");

    Decoded d = decodeBytes(decoder, odd, kTime, &estimator);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d->ICAO, 0x40621Du);
    EXPECT_EQ(d->TC, 11);
    EXPECT_EQ(d->NIC, 8);
    EXPECT_EQ(d->CPR, 1);
    EXPECT_EQ(d->GR, 0);
    // Q is set, so the altitude is 25-foot coded: N = 1560 gives 1560 * 25 - 1000 = 38000 ft.
    EXPECT_EQ(d->ALTITUDE, 38000);
    EXPECT_EQ(d->QBIT, 1);
    // Airborne position altitude has no M bit, so MBIT must stay unset.
    EXPECT_FALSE(d->has(ModesField::MBIT));
    EXPECT_FALSE(d->has(ModesField::LAT));

    // The first global decode is held back until another report confirms it.
    d = decodeBytes(decoder, even, kTime + 1, &estimator);
    EXPECT_EQ(d->CPR, 0);
    EXPECT_FALSE(d->has(ModesField::LAT));

    // Repeating the even frame supplies the confirming report; only now do LAT and LON appear, and
    // the estimator records exactly one sample.
    d = decodeBytes(decoder, even, kTime + 1, &estimator);
    ASSERT_TRUE(d->has(ModesField::LAT) && d->has(ModesField::LON));
    EXPECT_NEAR(d->LAT, 52.2572, 0.0001);
    EXPECT_NEAR(d->LON, 3.91937, 0.0001);
    EXPECT_EQ(d->ALTITUDE, 38000);
    EXPECT_EQ(estimator.sampleCount(), 1u);
}

TEST(ModesDecoderAdsbTest, SurfacePositionNeedsAReference) {
    const double lat = 52.3206;
    const double lon = 4.7347;
    // Both halves are encoded from one known point, so the decoded position can be compared to it
    // within 0.0001 degrees.
    std::vector<uint8_t> odd = squitter(kIcao, 7);
    std::vector<uint8_t> even = squitter(kIcao, 7);
    putCpr(odd, encodeCpr(lat, lon, true, true), true);
    putCpr(even, encodeCpr(lat, lon, false, true), false);

    ModesDecoder decoder;
    // The receiver position gives the surface decode its reference; it is 0.03 degrees of
    // longitude from the target.
    CoverageEstimator receiver(52.30, 4.76);
    decodeBytes(decoder, odd, kTime, &receiver);
    decodeBytes(decoder, even, kTime + 1, &receiver);
    const Decoded d = decodeBytes(decoder, even, kTime + 1, &receiver);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d->GR, 1);
    EXPECT_EQ(d->NIC, 8);
    ASSERT_TRUE(d->has(ModesField::LAT));
    EXPECT_NEAR(d->LAT, lat, 0.0001);
    EXPECT_NEAR(d->LON, lon, 0.0001);

    // With a null estimator there is no reference, so four alternating odd and even frames still
    // never yield a position, though each decodes.
    ModesDecoder blind;
    for (uint32_t i = 0; i < 4; ++i) {
        const Decoded without = decodeBytes(blind, i % 2 ? even : odd, kTime + i, nullptr);
        EXPECT_TRUE(without.ok);
        EXPECT_FALSE(without->has(ModesField::LAT));
    }
}

TEST(ModesDecoderAdsbTest, SurfaceMovementAndTrack) {
    struct Case {
        uint32_t movement;
        bool present;
        double knots;
    };
    // Movement codes map piecewise: 9 to 12 step 0.25 kt (12 gives 1.75), 13 to 38 step 0.5 (38
    // gives 14.5), 39 to 93 step 1, 94 to 108 step 2, 109 to 123 step 5, 124 is 175; 0 and 125 or
    // above give no speed.
    const Case cases[] = {
        {0, false, 0},    {1, true, 0},     {2, true, 0.125}, {3, true, 0.125}, {8, true, 0.854},
        {9, true, 1},     {12, true, 1.75}, {13, true, 2},    {38, true, 14.5}, {39, true, 15},
        {93, true, 69},   {94, true, 70},   {108, true, 98},  {109, true, 100}, {123, true, 170},
        {124, true, 175}, {125, false, 0},  {127, false, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> frame = squitter(kIcao, 6);
        putBits(frame, 6, 12, c.movement);
        setParity(frame);
        const Decoded d = decodeFrame(frame);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d->has(ModesField::GS), c.present) << c.movement;
        if (c.present) {
            EXPECT_NEAR(d->GS, c.knots, 1e-9) << c.movement;
        }
        // The track status bit (ME 13) is left clear here, so no track is reported.
        EXPECT_FALSE(d->has(ModesField::TT));
    }

    struct TrackCase {
        uint32_t raw;
        double degrees;
    };
    // Track is raw * 360 / 128 with the fraction dropped: 127 gives 357.1875, expected as 357; 1
    // gives 2.8125, expected as 2.
    const TrackCase tracks[] = {{0, 0}, {1, 2}, {64, 180}, {127, 357}};
    for (const TrackCase& t : tracks) {
        std::vector<uint8_t> frame = squitter(kIcao, 5);
        // ME 13 marks the track valid; ME 21 is the time bit and appears as TS.
        putBits(frame, 13, 13, 1);
        putBits(frame, 14, 20, t.raw);
        putBits(frame, 21, 21, 1);
        setParity(frame);
        const Decoded d = decodeFrame(frame);
        ASSERT_TRUE(d->has(ModesField::TT));
        EXPECT_EQ(d->TT, t.degrees) << t.raw;
        EXPECT_EQ(d->TS, 1);
        // TC 5 maps to NIC 11, the top of the surface integrity table.
        EXPECT_EQ(d->NIC, 11);
    }
}

// A velocity squitter, ME bits set one by one.
struct Velocity {
    // Subtypes 1 and 2 fill the east-west and north-south fields; 3 and 4 fill the heading and
    // airspeed fields in the same bit positions.
    uint32_t subtype = 1;
    uint32_t west = 0, ew = 0, south = 0, ns = 0;                   // ground speed subtypes
    uint32_t headingValid = 0, heading = 0, ast = 0, airspeed = 0;  // airspeed subtypes
    // Speed and rate fields are stored offset by one, so a raw 0 means no information and a raw 1
    // means zero.
    uint32_t vrSource = 0, vrDown = 0, vr = 0, gnssBelow = 0, gnss = 0;

    std::vector<uint8_t> frame() const {
        std::vector<uint8_t> f = squitter(kIcao, 19, static_cast<int>(subtype));
        // ME 9 is expected back as IC and ME 11 to 13 as NUCR in the subtype test below.
        putBits(f, 9, 9, 1);    // intent change
        putBits(f, 11, 13, 3);  // NUCr
        if (subtype <= 2) {
            putBits(f, 14, 14, west);
            putBits(f, 15, 24, ew);
            putBits(f, 25, 25, south);
            putBits(f, 26, 35, ns);
        } else {
            putBits(f, 14, 14, headingValid);
            putBits(f, 15, 24, heading);
            putBits(f, 25, 25, ast);
            putBits(f, 26, 35, airspeed);
        }
        putBits(f, 36, 36, vrSource);
        putBits(f, 37, 37, vrDown);
        putBits(f, 38, 46, vr);
        putBits(f, 49, 49, gnssBelow);
        putBits(f, 50, 56, gnss);
        setParity(f);
        return f;
    }
};

// The comment above each hex frame states the published values; the assertions pin the decoder's
// rounding and which fields are left unset.
TEST(ModesDecoderAdsbTest, PublishedVelocities) {
    // Ground speed: 159.20 kt, track 182.88, descending 832 ft/min, GNSS 550 ft above baro.
    Decoded d = decodeHex("8D485020994409940838175B284F");
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d->TC, 19);
    EXPECT_NEAR(d->GS, 159.20, 0.01);
    EXPECT_NEAR(d->TT, 182.88, 0.01);
    EXPECT_EQ(d->VR, -832);
    // VSRC 0 with a GNSS difference of 550 ft shows the vertical rate and height difference come
    // from separate fields.
    EXPECT_EQ(d->VSRC, 0);
    EXPECT_EQ(d->GNSS, 550);
    EXPECT_EQ(d->SSC, 0);
    EXPECT_FALSE(d->has(ModesField::AST));

    // Airspeed: true airspeed 375 kt, heading 243.98, descending 2304 ft/min.
    d = decodeHex("8DA05F219B06B6AF189400CBC33F");
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d->AST, 1);
    EXPECT_EQ(d->TAS, 375);
    EXPECT_FALSE(d->has(ModesField::IAS));
    // For airspeed subtypes GS is filled from the airspeed too, so callers reading GS get 375 even
    // without a ground vector.
    EXPECT_EQ(d->GS, 375);
    EXPECT_EQ(d->HAB, 1);
    EXPECT_NEAR(d->HDG, 243.98, 0.01);
    EXPECT_EQ(d->VR, -2304);
    EXPECT_EQ(d->VSRC, 1);
    EXPECT_FALSE(d->has(ModesField::GNSS));
}

TEST(ModesDecoderAdsbTest, VelocitySubtypes) {
    struct Case {
        const char* what;
        Velocity v;
        bool gs;
        double speed;
        double track;
    };
    // Each velocity value is raw minus one knots: ew 101 is 100 kt east and ns 1 is 0 kt north,
    // giving track 90.
    Velocity east;
    east.ew = 101;  // 100 kt east
    east.ns = 1;    // 0 kt north
    Velocity northWest;
    // West and north at 100 kt each: speed sqrt(100^2 + 100^2) = 141.421, track 315.
    northWest.west = 1, northWest.ew = 101, northWest.ns = 101;
    Velocity southEast;
    southEast.ew = 101, southEast.south = 1, southEast.ns = 101;
    // Subtype 2 multiplies each component by four, so the same raw 101 becomes 400 kt.
    Velocity supersonic = east;
    supersonic.subtype = 2;
    Velocity due = east;
    // ew 1 is 0 kt and ns 201 southward is 200 kt, giving track 180.
    due.ew = 1, due.ns = 201, due.south = 1;  // 200 kt due south
    Velocity stopped = east;
    // A raw 0 in either component removes both GS and TT, not just the direction.
    stopped.ew = 0;  // no east-west information
    const Case cases[] = {
        {"east", east, true, 100, 90},
        {"north-west", northWest, true, 141.421, 315},
        {"south-east", southEast, true, 141.421, 135},
        {"supersonic east", supersonic, true, 400, 90},
        {"due south", due, true, 200, 180},
        {"no east-west", stopped, false, 0, 0},
    };
    for (const Case& c : cases) {
        const Decoded d = decodeFrame(c.v.frame());
        ASSERT_TRUE(d.ok) << c.what;
        EXPECT_EQ(d->has(ModesField::GS), c.gs) << c.what;
        EXPECT_EQ(d->has(ModesField::TT), c.gs) << c.what;
        if (c.gs) {
            EXPECT_NEAR(d->GS, c.speed, 0.001) << c.what;
            EXPECT_NEAR(d->TT, c.track, 0.001) << c.what;
        }
        // SSC is set exactly for the supersonic subtypes, 2 here and 4 further down.
        EXPECT_EQ(d->SSC, c.v.subtype == 2) << c.what;
        EXPECT_EQ(d->IC, 1);
        EXPECT_EQ(d->IFR, 0);
        EXPECT_EQ(d->NUCR, 3);
        EXPECT_TRUE(d->has(ModesField::VSRC));
    }

    Velocity indicated;
    indicated.subtype = 4;
    indicated.airspeed = 126;  // (126 - 1) * 4 kt
    // Heading-valid clear means HDG and HAB stay unset even though heading bits are present.
    indicated.headingValid = 0;
    indicated.heading = 512;
    Decoded d = decodeFrame(indicated.frame());
    EXPECT_EQ(d->AST, 0);
    EXPECT_EQ(d->IAS, 500);
    EXPECT_EQ(d->GS, 500);
    EXPECT_EQ(d->SSC, 1);
    EXPECT_FALSE(d->has(ModesField::HDG) || d->has(ModesField::HAB) || d->has(ModesField::TAS));

    // Airspeed 0 means no information, so neither IAS nor the copied GS is produced.
    indicated.airspeed = 0;
    d = decodeFrame(indicated.frame());
    EXPECT_FALSE(d->has(ModesField::IAS) || d->has(ModesField::GS));

    // Subtypes 0, 5 and 7 fail decoding entirely rather than giving a record without speed.
    for (uint32_t sub : {0u, 5u, 7u}) {
        Velocity reserved;
        reserved.subtype = sub;
        EXPECT_FALSE(decodeFrame(reserved.frame()).ok) << sub;
    }
}

TEST(ModesDecoderAdsbTest, VerticalRate) {
    struct Case {
        uint32_t down;
        uint32_t raw;
        bool present;
        int32_t fpm;
    };
    // Rate is (raw - 1) * 64 ft/min, negated when the down bit is set: raw 2 gives 64 or -64, raw
    // 511 gives 510 * 64 = 32640; raw 0 means no rate either way.
    const Case cases[] = {
        {0, 0, false, 0}, {1, 0, false, 0},  // no information
        {0, 1, true, 0},  {1, 1, true, 0},  {0, 2, true, 64}, {1, 2, true, -64}, {0, 511, true, 32640},
    };
    for (const Case& c : cases) {
        Velocity v;
        v.ew = 10, v.ns = 10, v.vrDown = c.down, v.vr = c.raw;
        const Decoded d = decodeFrame(v.frame());
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d->has(ModesField::VR), c.present) << c.raw << " down " << c.down;
        if (c.present) {
            EXPECT_EQ(d->VR, c.fpm);
        }
    }
}

TEST(ModesDecoderAdsbTest, AirbornePositionKindsAndStatus) {
    struct Case {
        int tc;
        int32_t nic;
        bool hae;
    };
    // NIC falls with type code from 11 at TC 9; TC 20 to 22 carry a height above the ellipsoid
    // instead of a barometric altitude.
    const Case cases[] = {{9, 11, false}, {10, 10, false}, {12, 7, false}, {13, 6, false},
                          {14, 5, false}, {15, 4, false},  {16, 2, false}, {17, 1, false},
                          {18, 0, false}, {20, 11, true},  {21, 10, true}, {22, 0, true}};
    for (const Case& c : cases) {
        std::vector<uint8_t> frame = squitter(kIcao, c.tc);
        // With Q removed from 0xC38, the 11-bit value is 0x618 = 1560, which is 38000 ft
        // barometric or the raw HAE below.
        putBits(frame, 9, 20, 0xC38);  // 38000 ft with Q set
        putBits(frame, 21, 21, 1);
        setParity(frame);
        const Decoded d = decodeFrame(frame);
        ASSERT_TRUE(d.ok) << c.tc;
        EXPECT_EQ(d->NIC, c.nic) << c.tc;
        EXPECT_EQ(d->GR, 0);
        EXPECT_EQ(d->TS, 1);
        EXPECT_EQ(d->has(ModesField::HAE), c.hae) << c.tc;
        EXPECT_EQ(d->has(ModesField::ALTITUDE), !c.hae) << c.tc;
        if (c.hae) {
            EXPECT_EQ(d->HAE, 0x618);
        } else {
            EXPECT_EQ(d->ALTITUDE, 38000);
        }
    }

    const ModesField status[] = {ModesField::PA, ModesField::ALRT, ModesField::SPI};
    // Surveillance status 1, 2 and 3 map to PA, ALRT and SPI; status 0 sets none of them.
    for (uint32_t ss = 0; ss < 4; ++ss) {
        std::vector<uint8_t> frame = squitter(kIcao, 11);
        putBits(frame, 6, 7, ss);
        setParity(frame);
        const Decoded d = decodeFrame(frame);
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(d->has(status[i]), ss == i + 1) << ss;
        }
    }

    // A Gillham altitude, and an empty one.
    std::vector<uint8_t> frame = squitter(kIcao, 11);
    // Q is clear, so the field is Gillham code: C4 with B4 is -300 ft, as in the code table tests.
    putBits(frame, 9, 20, 0x082);  // C4 and B4 in the 12-bit layout
    setParity(frame);
    Decoded d = decodeFrame(frame);
    EXPECT_EQ(d->ALTITUDE, -300);
    EXPECT_EQ(d->QBIT, 0);
    // An all-zero altitude field still decodes, just without ALTITUDE.
    putBits(frame, 9, 20, 0);
    setParity(frame);
    d = decodeFrame(frame);
    EXPECT_TRUE(d.ok);
    EXPECT_FALSE(d->has(ModesField::ALTITUDE));
}

TEST(ModesDecoderAdsbTest, NoPositionSquitter) {
    // TC 0 gives no NIC and, with a zero field, no altitude, yet GR still comes from the
    // capability.
    std::vector<uint8_t> frame = squitter(kIcao, 0);
    Decoded d = decodeFrame(frame);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d->GR, 0);
    EXPECT_FALSE(d->has(ModesField::ALTITUDE) || d->has(ModesField::QBIT) || d->has(ModesField::NIC));
    // Adding the altitude bits shows TC 0 still decodes a barometric altitude when one is sent.
    putBits(frame, 9, 20, 0xC38);
    setParity(frame);
    d = decodeFrame(frame);
    EXPECT_EQ(d->ALTITUDE, 38000);
}

TEST(ModesDecoderAdsbTest, TestMessageSquawkKeepsEveryIdentityBit) {
    struct Case {
        uint32_t subtype;
        uint32_t identity;
        bool present;
        int32_t squawk;
        uint8_t pa;
    };
    // Identity bits C1 A1 C2 A2 C4 A4 X B1 D1 B2 D2 B4 D4: 7700 is A4 A2 A1 B4 B2 B1.
    const uint32_t s7700 = (1u << 11) | (1u << 9) | (1u << 7) | (1u << 5) | (1u << 3) | (1u << 1);
    // PA is set only for the exact emergency code; 7704 or 7701 clear it, a zero identity gives no
    // squawk, and subtype 6 carries none.
    const Case cases[] = {
        {7, s7700, true, 0x7700, 1},
        {7, s7700 | 1u, true, 0x7704, 0},         // D4
        {7, s7700 | (1u << 4), true, 0x7701, 0},  // D1
        {7, 0, false, 0, 0},
        {6, s7700, false, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> frame = squitter(kIcao, 23, static_cast<int>(c.subtype));
        putBits(frame, 9, 21, c.identity);
        setParity(frame);
        const Decoded d = decodeFrame(frame);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d->has(ModesField::SQUAWK), c.present);
        if (c.present) {
            EXPECT_EQ(d->SQUAWK, c.squawk) << std::hex << c.squawk;
            EXPECT_EQ(d->PA, c.pa) << std::hex << c.squawk;
        }
    }
}

// Type codes 24 to 27 make the whole decode fail, while 30 decodes and only flags FMT30.
TEST(ModesDecoderAdsbTest, ReservedTypeCodesDoNotDecode) {
    for (int tc : {24, 25, 26, 27}) {
        const Decoded d = decodeFrame(squitter(kIcao, tc));
        EXPECT_FALSE(d.ok) << tc;
    }
    const Decoded fmt30 = decodeFrame(squitter(kIcao, 30));
    EXPECT_TRUE(fmt30.ok);
    EXPECT_TRUE(fmt30->has(ModesField::FMT30));
}

TEST(ModesDecoderAdsbTest, AircraftStatus) {
    std::vector<uint8_t> frame = squitter(kIcao, 28, 1);
    // Emergency state 5 comes back as PS, and the identity in ME 12 to 24 as squawk 7600 with PA
    // set.
    putBits(frame, 9, 11, 5);                                                            // emergency state
    putBits(frame, 12, 24, (1u << 11) | (1u << 9) | (1u << 7) | (1u << 3) | (1u << 1));  // 7600
    setParity(frame);
    Decoded d = decodeFrame(frame);
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(d->has(ModesField::BDS61));
    EXPECT_EQ(d->PS, 5);
    EXPECT_EQ(d->SQUAWK, 0x7600);
    EXPECT_EQ(d->PA, 1);

    // Subtype 2 marks BDS61 but leaves PS and squawk unset even with every bit set.
    frame = squitter(kIcao, 28, 2);
    putBits(frame, 9, 24, 0xFFFF);
    setParity(frame);
    d = decodeFrame(frame);
    EXPECT_TRUE(d->has(ModesField::BDS61));
    EXPECT_FALSE(d->has(ModesField::PS) || d->has(ModesField::SQUAWK));
}

TEST(ModesDecoderAdsbTest, TargetStateAndStatus) {
    // Version 2 layout (subtype 1 in ME 6-7).
    std::vector<uint8_t> frame = squitter(kIcao, 29, 1 << 1);
    putBits(frame, 9, 9, 0);       // MCP/FCU
    // MCP is reported in hundreds of feet: 37600 ft becomes 376.
    putBits(frame, 10, 20, 1176);  // (1176 - 1) * 32 = 37600 ft
    // QNH is rounded to whole hectopascals: 1012.8 becomes 1013.
    putBits(frame, 21, 29, 267);   // (267 - 1) * 0.8 + 800 = 1012.8 hPa
    putBits(frame, 30, 30, 1);
    putBits(frame, 31, 31, 1);
    // 64 steps of 180 / 256 is 45 degrees, and ME 31 adds 180, so THDG is 225.
    putBits(frame, 32, 39, 64);  // 45 degrees past south
    putBits(frame, 47, 47, 1);
    putBits(frame, 48, 48, 1);
    putBits(frame, 50, 50, 1);
    putBits(frame, 53, 53, 1);
    setParity(frame);
    Decoded d = decodeFrame(frame);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d->MCP, 376);
    EXPECT_FALSE(d->has(ModesField::FMS));
    EXPECT_EQ(d->QNH, 1013);
    EXPECT_EQ(d->THDG, 225);
    EXPECT_EQ(d->AP, 1);
    EXPECT_EQ(d->VNAV, 0);
    EXPECT_EQ(d->AHOLD, 1);
    EXPECT_EQ(d->APPR, 0);
    EXPECT_EQ(d->TCAS, 1);

    // ME 9 set moves the same altitude from MCP to FMS.
    putBits(frame, 9, 9, 1);  // FMS
    putBits(frame, 31, 31, 0);
    // 255 * 180 / 256 = 179.3 with ME 31 clear, expected truncated as 179.
    putBits(frame, 32, 39, 255);  // 179.3 degrees
    putBits(frame, 47, 47, 0);    // mode bits not valid
    // A raw QNH of 0 means no setting, so QNH is dropped.
    putBits(frame, 21, 29, 0);
    setParity(frame);
    d = decodeFrame(frame);
    EXPECT_EQ(d->FMS, 376);
    EXPECT_FALSE(d->has(ModesField::MCP) || d->has(ModesField::QNH) || d->has(ModesField::AP));
    EXPECT_EQ(d->THDG, 179);

    // Version 1 layout (subtype 0).
    frame = squitter(kIcao, 29, 0);
    putBits(frame, 8, 9, 1);  // selected altitude from the MCP
    putBits(frame, 10, 10, 1);
    putBits(frame, 14, 15, 2);
    // Version 1 altitude is raw minus 10 in hundreds: 361 gives 351, that is 35100 ft.
    putBits(frame, 16, 25, 361);  // 35100 ft: (361 - 10) hundreds
    putBits(frame, 26, 27, 1);
    putBits(frame, 28, 36, 270);
    putBits(frame, 37, 37, 1);  // a track, not a heading
    putBits(frame, 38, 39, 3);
    // ME 52 is clear yet TCAS comes out 1, so in this layout TCAS is read from the bit's cleared
    // state.
    putBits(frame, 52, 52, 0);
    putBits(frame, 53, 53, 1);
    setParity(frame);
    d = decodeFrame(frame);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d->MCPS, 1);
    EXPECT_EQ(d->TAT, 1);
    EXPECT_EQ(d->VMI, 2);
    EXPECT_EQ(d->MCP, 351);  // the altitude's last bit is ME 25, not the heading bit at the end of b[7]
    EXPECT_EQ(d->HDA, 1);
    EXPECT_EQ(d->TTRK, 270);
    EXPECT_FALSE(d->has(ModesField::THDG));
    EXPECT_EQ(d->HMI, 3);
    EXPECT_EQ(d->TCAS, 1);
    EXPECT_EQ(d->TCASRUN, 1);

    // Target state subtypes 2 and 3 decode but fill none of the version 1 or 2 fields.
    for (int sub : {2, 3}) {
        d = decodeFrame(squitter(kIcao, 29, sub << 1));
        EXPECT_TRUE(d.ok);
        EXPECT_FALSE(d->has(ModesField::TCAS) || d->has(ModesField::MCPS)) << sub;
    }
}

TEST(ModesDecoderAdsbTest, OperationalStatus) {
    struct Case {
        int subtype;
        int gr;  // -1 absent
    };
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, -1}}) {
        std::vector<uint8_t> frame = squitter(kIcao, 31, c.subtype);
        // Capability 0 gives GR no value, so any GR seen comes from the operational status
        // subtype: 0 airborne, 1 surface, 2 none.
        frame[0] = 17 << 3;  // capability 0 says nothing about the ground
        // ME 54 is read back as HRD, whatever the subtype.
        putBits(frame, 54, 54, 1);
        setParity(frame);
        const Decoded d = decodeFrame(frame);
        ASSERT_TRUE(d.ok);
        EXPECT_TRUE(d->has(ModesField::BDS65));
        EXPECT_EQ(d->HRD, 1);
        EXPECT_EQ(d->has(ModesField::GR), c.gr >= 0) << c.subtype;
        if (c.gr >= 0) {
            EXPECT_EQ(d->GR, c.gr);
        }
    }
}

TEST(ModesDecoderAdsbTest, NonTransponderAndTisBSquitters) {
    struct Case {
        int cf;
        int tc;
        // The qualifier sits at ME 8 for airborne positions, ME 9 for velocity and ME 21 for
        // surface positions.
        int imfBit;  // ME bit of the address qualifier
        bool squawkZero;
    };
    // Only control fields 2 and 3 add a zero squawk with PA 0; fields 0 and 6 leave SQUAWK unset.
    const Case cases[] = {
        {0, 11, 8, false}, {2, 11, 8, true}, {3, 19, 9, true}, {2, 6, 21, true}, {6, 11, 8, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> frame = squitter(kIcao, c.tc, c.tc == 19 ? 1 : 0);
        frame[0] = static_cast<uint8_t>((18 << 3) | c.cf);
        putBits(frame, c.imfBit, c.imfBit, 1);
        setParity(frame);
        const Decoded d = decodeFrame(frame);
        ASSERT_TRUE(d.ok) << c.cf << " " << c.tc;
        EXPECT_EQ(d->DF, 18);
        EXPECT_EQ(d->CF, c.cf);
        EXPECT_FALSE(d->has(ModesField::CA));
        EXPECT_EQ(d->IMF, 1);
        EXPECT_TRUE(d->has(ModesField::IMF));
        EXPECT_EQ(d->has(ModesField::SQUAWK), c.squawkZero) << c.cf << " " << c.tc;
        if (c.squawkZero) {
            EXPECT_EQ(d->SQUAWK, 0);
            EXPECT_EQ(d->PA, 0);
        }
    }
    std::vector<uint8_t> ident = squitter(kIcao, 4);
    ident[0] = (18 << 3) | 2;
    // An identification message under control field 2 has no qualifier bit, so IMF stays unset.
    EXPECT_FALSE(decodeFrame(ident)->has(ModesField::IMF));

    // DF 19: application field 0 is an extended squitter, anything else is not.
    std::vector<uint8_t> military = fromHex("8D4840D6202CC371C32CE0576098");
    military[0] = 19 << 3;
    Decoded d = decodeFrame(military);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d->CALLSIGN, "KLM1023");
    // With application field 1 the decode fails, but CA is still filled from the first byte's low
    // three bits.
    military[0] = (19 << 3) | 1;
    d = decodeFrame(military);
    EXPECT_FALSE(d.ok);
    EXPECT_TRUE(d->has(ModesField::CA));
    EXPECT_EQ(d->CA, 1);
}

}  // namespace
