// The encoder against frames published as worked examples of the Mode S and ADS-B formats.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tools/simulator/CommBRegisters.h"
#include "tools/simulator/CprEncoding.h"
#include "tools/simulator/ExtendedSquitter.h"
#include "tools/simulator/ModeSEncoding.h"
#include "tools/simulator/ModeSReplies.h"
#include "tools/simulator/tests/FrameReading.h"

using namespace sim;

using simtest::cprNear;
using simtest::fromHex;
using LatLon = sim::GeoPoint;

// The lead byte 0x8D holds downlink format 17 and capability 5. The message begins 0x20: type code
// 4 in its top five bits and 0 in the next three, matching the 4 and 0 arguments.
TEST(FrameEncodingTest, IdentificationMatchesPublishedFrame) {
    EXPECT_EQ(encodeIdentification({0x4840D6, kCapabilityAirborne}, 4, 0, "KLM1023").hex(),
              "8D4840D6202CC371C32CE0576098");
    // Lower case and a short callsign encode as upper case padded with blanks.
    EXPECT_EQ(encodeIdentification({0x4840D6, kCapabilityAirborne}, 4, 0, "klm1023").hex(),
              "8D4840D6202CC371C32CE0576098");
}

TEST(FrameEncodingTest, EvenAirbornePositionMatchesPublishedFrame) {
    AirbornePosition p;
    p.typeCode = 11;
    p.altitudeFeet = 38000;
    p.lat = 52.2572;
    p.lon = 3.91937;
    p.odd = false;
    // The message byte 0x58 carries type code 11 in its top five bits.
    EXPECT_EQ(encodeAirbornePosition({0x40621D, kCapabilityAirborne}, p).hex(),
              "8D40621D58C382D690C8AC2863A7");
}

TEST(FrameEncodingTest, OddAirbornePositionMatchesPublishedFrame) {
    // The published odd frame was sent a moment before the even one, from a slightly different
    // place; encoding that place must give the frame bit for bit.
    const ModeSFrame published = fromHex("8D40621D58C386435CC412692AD6");
    // Decoding the published odd frame near the reference gives the place it describes. The 360
    // here and the 90 used for surface frames below correspond to airborne and surface CPR, whose
    // latitude zones span 360 and 90 degrees.
    const LatLon where = cprNear(published, 360, {52.2572, 3.91937});
    EXPECT_NEAR(where.lat, 52.2572, 0.02);
    EXPECT_NEAR(where.lon, 3.91937, 0.02);

    AirbornePosition p;
    p.altitudeFeet = 38000;
    p.lat = where.lat;
    p.lon = where.lon;
    p.odd = true;
    // A bit-for-bit match shows that encoding a decoded position reproduces its CPR fields
    // exactly.
    EXPECT_EQ(encodeAirbornePosition({0x40621D, kCapabilityAirborne}, p).hex(), published.hex());
}

TEST(FrameEncodingTest, SurfacePositionsMatchPublishedFrames) {
    struct Case {
        const char* frame;
        double knots;  // inside the band of the frame's movement code
        // Both tracks are whole steps of 360/128 degrees (50 and 35 steps), so the seven-bit track
        // field takes them without rounding.
        double track;
    };
    const Case cases[] = {
        {"8C4841753AAB238733C8CD4020B1", 18.5, 140.625},
        {"8C4841753A8A35323FAEBDAC702D", 16.5, 98.4375},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        const ModeSFrame published = fromHex(c.frame);
        // Surface CPR repeats every 90 degrees of latitude, so decoding needs a nearby reference;
        // this one is within half a degree.
        const LatLon where = cprNear(published, 90, {51.990, 4.375});
        EXPECT_NEAR(where.lat, 52.32, 0.01);
        EXPECT_NEAR(where.lon, 4.73, 0.01);

        SurfacePosition s;
        s.typeCode = 7;
        s.groundSpeedKnots = c.knots;
        s.trackValid = true;
        s.trackDegrees = c.track;
        s.lat = where.lat;
        s.lon = where.lon;
        // Frame bit 54 is the CPR format flag, so each case's odd or even choice comes from the
        // published frame. The 17-bit latitude and longitude fields follow at bits 55 and 72.
        s.odd = getBits(published.bytes.data(), 54, 1) != 0;
        EXPECT_EQ(encodeSurfacePosition({0x484175, kCapabilityOnGround}, s).hex(), published.hex());
    }
}

TEST(FrameEncodingTest, PublishedDecodedPositionsEncodeWithinOneStep) {
    // Decoded positions are published rounded; their encoding lands on the published field or
    // next to it.
    const ModeSFrame surfaceOdd = fromHex("8C4841753A8A35323FAEBDAC702D");
    const CprFields s = encodeSurfaceCpr(52.32061, 4.73473, true);
    // A tolerance of 1 lets the rounded published position land one 17-bit step away from the
    // field.
    EXPECT_NEAR(static_cast<double>(s.lat), getBits(surfaceOdd.bytes.data(), 55, 17), 1.0);
    EXPECT_NEAR(static_cast<double>(s.lon), getBits(surfaceOdd.bytes.data(), 72, 17), 1.0);
}

TEST(FrameEncodingTest, LongitudeZonesFollowTheLatitudeBands) {
    // Zone counts fall from 59 at the equator, and the first boundary lies between 10.4 and 10.48
    // degrees. The sign of the latitude does not matter; 87 still gives 2 and 88 gives 1.
    EXPECT_EQ(cprLongitudeZones(0), 59);
    EXPECT_EQ(cprLongitudeZones(10.4), 59);
    EXPECT_EQ(cprLongitudeZones(10.48), 58);
    EXPECT_EQ(cprLongitudeZones(52.2572), 36);
    EXPECT_EQ(cprLongitudeZones(-52.2572), 36);
    EXPECT_EQ(cprLongitudeZones(86.9), 2);
    EXPECT_EQ(cprLongitudeZones(87), 2);
    EXPECT_EQ(cprLongitudeZones(88), 1);
}

TEST(FrameEncodingTest, GroundSpeedVelocityMatchesPublishedFrame) {
    GroundVelocity v;
    v.eastKnots = -8;
    v.northKnots = -159;
    v.ifrCapable = true;
    v.vertical.feetPerMinute = -832;
    v.vertical.fromBarometer = false;
    v.vertical.gnssDifferenceKnown = true;
    v.vertical.gnssAboveBaroFeet = 550;
    EXPECT_EQ(encodeGroundVelocity({0x485020, kCapabilityAirborne}, v).hex(), "8D485020994409940838175B284F");
}

TEST(FrameEncodingTest, AirspeedVelocityMatchesPublishedFrame) {
    AirspeedVelocity v;
    v.headingValid = true;
    v.headingDegrees = 243.98;
    v.trueAirspeed = true;
    v.airspeedKnots = 375;
    v.vertical.feetPerMinute = -2304;
    v.vertical.fromBarometer = true;
    EXPECT_EQ(encodeAirspeedVelocity({0xA05F21, kCapabilityAirborne}, v).hex(),
              "8DA05F219B06B6AF189400CBC33F");
}

TEST(FrameEncodingTest, CommBRepliesMatchPublishedFrames) {
    SelectedIntention intention;
    intention.mcpAltitudeFeet = 3008;
    intention.fmsAltitudeFeet = 3008;
    intention.baroSettingMillibar = 1020.0;
    intention.modesValid = false;
    intention.targetSourceValid = false;

    // Roll, true track and magnetic heading are whole multiples of 0.17578125 degrees (12, 650 and
    // 243 of them), so matching the published frames does not hinge on rounding.
    TrackAndTurn turn;
    turn.rollDegrees = 2.109375;
    turn.trueTrackDegrees = 114.2578125;
    turn.groundSpeedKnots = 438;
    turn.trackRateDegreesPerSecond = 0.125;
    turn.trueAirspeedKnots = 424;

    HeadingAndSpeed heading;
    heading.magneticHeadingDegrees = 42.71484375;
    heading.indicatedAirspeedKnots = 252;
    heading.mach = 0.42;
    heading.baroRateFeetPerMinute = -1920;
    heading.inertialRateFeetPerMinute = -1920;

    struct Case {
        std::uint32_t icao;
        int altitude;
        CommBField mb;
        const char* frame;
    };
    const Case cases[] = {
        {0x484163, 12550, encodeIdentificationRegister("KLM1017"), "A000083E202CC371C31DE0AA1CCF"},
        {0x4243D0, 3300, encodeSelectedIntention(intention), "A000029C85E42F313000007047D3"},
        {0x3C4DD2, 30275, encodeTrackAndTurn(turn), "A000139381951536E024D4CCF6B5"},
        {0x48507F, 5450, encodeHeadingAndSpeed(heading), "A00004128F39F91A7E27C46ADC21"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        ReplyHeader header;
        header.icao = c.icao;
        // Each frame leads with 0xA0, downlink format 20. Its parity is overlaid with the address,
        // as the address test below shows, so a match also checks the address that went into the
        // parity.
        EXPECT_EQ(encodeCommBAltitudeReply(header, c.altitude, c.mb).hex(), c.frame);
    }
}

TEST(FrameEncodingTest, PublishedFramesHaveZeroResidual) {
    for (const char* hex : {"8D4840D6202CC371C32CE0576098", "8D40621D58C382D690C8AC2863A7",
                            "8D40621D58C386435CC412692AD6", "8D485020994409940838175B284F"}) {
        SCOPED_TRACE(hex);
        ModeSFrame frame = fromHex(hex);
        EXPECT_EQ(crcResidual(frame), 0u);
        // Any single flipped bit shows up in the residual.
        for (int bit = 1; bit <= 112; ++bit) {
            ModeSFrame damaged = frame;
            putBits(damaged.bytes.data(), bit, 1, getBits(frame.bytes.data(), bit, 1) ^ 1);
            EXPECT_NE(crcResidual(damaged), 0u) << "bit " << bit;
        }
    }
}

TEST(FrameEncodingTest, RepliesCarryAddressInTheirParity) {
    ReplyHeader header;
    header.icao = 0xABCDEF;
    const CommBField mb = encodeIdentificationRegister("TEST123");
    // Replies with address and parity leave the address as their residual: the checksum over the
    // whole frame, parity included, comes out as 0xABCDEF.
    EXPECT_EQ(crcResidual(encodeAltitudeReply(header, 38000)), 0xABCDEFu);
    EXPECT_EQ(crcResidual(encodeIdentityReply(header, 07700)), 0xABCDEFu);
    EXPECT_EQ(crcResidual(encodeCommBAltitudeReply(header, 38000, mb)), 0xABCDEFu);
    EXPECT_EQ(crcResidual(encodeCommBIdentityReply(header, 01200, mb)), 0xABCDEFu);

    const ModeSFrame allCall = encodeAllCallReply(0xABCDEF, kCapabilityAirborne);
    EXPECT_EQ(allCall.length, kShortFrameBytes);
    EXPECT_EQ(allCall.hex().substr(0, 8), "5DABCDEF");
    // The all-call reply leads with 0x5D, downlink format 11 with capability 5, and leaves a zero
    // residual here.
    EXPECT_EQ(crcResidual(allCall), 0u);
}

TEST(FrameEncodingTest, SurveillanceRepliesCarryAltitudeAndIdentityCodes) {
    ReplyHeader header;
    header.icao = 0x123456;
    header.flightStatus = kFlightStatusOnGround;
    const ModeSFrame altitude = encodeAltitudeReply(header, 38000);
    // The reply carries downlink format 4, flight status 1 for on ground, and the 13-bit altitude
    // code at bits 20 to 32. 38000 ft is 1560 steps with 12-bit code 0xC38; inserting M = 0 above
    // the low six bits gives (0x30 << 7) | 0x38 = 0x1838.
    EXPECT_EQ(getBits(altitude.bytes.data(), 1, 5), 4u);
    EXPECT_EQ(getBits(altitude.bytes.data(), 6, 3), 1u);
    EXPECT_EQ(getBits(altitude.bytes.data(), 20, 13), 0x1838u);  // N 1560, M 0, Q 1

    const ModeSFrame identity = encodeIdentityReply(header, 07700);
    EXPECT_EQ(getBits(identity.bytes.data(), 1, 5), 5u);
    EXPECT_EQ(getBits(identity.bytes.data(), 20, 13), identityCode(07700));
}

TEST(FrameEncodingTest, AltitudeCodesUse25FootSteps) {
    struct Case {
        int feet;
        std::uint32_t steps;
        std::uint32_t code12;
    };
    const Case cases[] = {
        {-1000, 0, 0x010}, {-1100, 0, 0x010}, {0, 40, 0x058}, {38000, 1560, 0xC38}, {60000, 2047, 0xFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.feet);
        EXPECT_EQ(altitudeSteps(c.feet), c.steps);
        EXPECT_EQ(altitudeCode12(c.feet), c.code12);
    }
}

TEST(FrameEncodingTest, IdentityCodeInterleavesTheFourDigits) {
    struct Case {
        std::uint16_t squawk;
        std::uint32_t code;
    };
    const Case cases[] = {
        {07000, 0x0A80}, {00700, 0x002A}, {00070, 0x1500}, {00007, 0x0015}, {07777, 0x1FBF},
        {00000, 0},      {01000, 0x0800}, {00100, 0x0020}, {00010, 0x1000}, {00001, 0x0010},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.squawk);
        EXPECT_EQ(identityCode(c.squawk), c.code);
    }
}

TEST(FrameEncodingTest, SurfaceMovementCodesFollowTheSpeedBands) {
    struct Case {
        double knots;
        std::uint32_t code;
    };
    const Case cases[] = {
        {0, 1},     {0.1, 1},   {0.125, 2}, {0.27, 2},  {0.28, 3},  {0.99, 7},  {1, 9},
        {1.99, 12}, {2, 13},    {14.9, 38}, {15, 39},   {16.5, 40}, {69.9, 93}, {70, 94},
        {99, 108},  {100, 109}, {174, 123}, {175, 124}, {400, 124},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.knots);
        EXPECT_EQ(surfaceMovementCode(c.knots), c.code);
    }
}

TEST(FrameEncodingTest, CommBSignedFieldsClampAtTheirLimits) {
    TrackAndTurn turn;
    turn.rollDegrees = -200;  // beyond the field: pinned at its most negative value
    const CommBField mb = encodeTrackAndTurn(turn);
    std::array<std::uint8_t, kLongFrameBytes> frame{};
    // Copying the register to byte 4 puts its first bit at frame bit 33, where the Comm-B data
    // begins. Bit 33 is set, and the ten bits after it read 0x200, the lowest value a ten-bit
    // two's-complement field holds.
    std::copy(mb.begin(), mb.end(), frame.begin() + 4);
    EXPECT_EQ(getBits(frame.data(), 33, 1), 1u);
    EXPECT_EQ(getBits(frame.data(), 34, 10), 0x200u);
}
