/*
 * Checks how SbsMsg turns an SBS text line into raw Mode S frames. Bit fields for callsign,
 * altitude, speed, track, velocity, squawk and status are read straight out of the bytes, and
 * parity is checked with modesCrcResidual. The frames are then fed back through ModesDecoder to
 * see that the original values come out. framesOf runs toAvr and splits its output into frames,
 * direct builds a message by hand without parsing, and ReadBack keeps one decoder so that
 * successive frames share its state.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/CoverageEstimator.h"
#include "core/decode/Crc24.h"
#include "core/decode/ModesDecoder.h"
#include "core/model/Message.h"
#include "core/model/ModesData.h"
#include "feeds/demux/SbsMsg.h"
#include "feeds/tests/DemuxTestSupport.h"

using namespace demuxtest;

namespace {

// The frames one line yields, each as its own byte vector.
std::vector<Bytes> framesOf(const SbsMsg& msg) {
    // toAvr writes the frames back to back into the work area, returns the total byte count and
    // sets the length of each frame.
    uint8_t area[SbsMsg::kWorkAreaSize];
    std::size_t frameLength = 0;
    const std::size_t total = msg.toAvr(area, frameLength);
    std::vector<Bytes> frames;
    // Only whole frames are kept; bytes left over short of one frame length are dropped.
    for (std::size_t at = 0; at + frameLength <= total; at += frameLength) {
        frames.emplace_back(area + at, area + at + frameLength);
    }
    return frames;
}

std::vector<Bytes> framesOf(const SbsFields& fields) {
    SbsMsg msg;
    // EXPECT rather than ASSERT: a rejected or out-of-range line is flagged, but its frames are
    // still returned for the caller's own checks.
    EXPECT_EQ(msg.parse(sbsLine(fields)), SbsMsg::ParseResult::Accepted);
    EXPECT_TRUE(msg.valuesInRange());
    return framesOf(msg);
}

// Presence flags such as kAltitude decide which fields toAvr encodes. The address 0x3C6586 is what
// the reply parities are expected to carry.
SbsMsg direct(int type, uint64_t flags) {
    SbsMsg msg;
    msg.type = type;
    msg.icao = 0x3C6586;
    msg.flags = flags;
    return msg;
}

// Zero when the parity bits match the frame's contents; for replies that overlay the address on
// the parity, it is the address.
uint32_t residual(const Bytes& frame) {
    return modesCrcResidual(frame.data(), static_cast<uint32_t>(frame.size()));
}

// Reads frames back through the decoder as the fan-out would.
class ReadBack {
  public:
    explicit ReadBack(CoverageEstimator* receiver = nullptr) : receiver(receiver) {}

    std::shared_ptr<ModesData> decode(const Bytes& frame) {
        ModesMessage raw;
        raw.fromSbsText = true;
        EXPECT_TRUE(raw.parse(FORMAT_BIN, frame.data(), static_cast<uint32_t>(frame.size())));
        // The estimator gives surface positions the receiver location they are resolved against; a
        // null receiver is used for airborne cases.
        raw.estimator = receiver;
        raw.time = 1494072000;
        auto message = std::make_shared<Message>(raw);
        auto data = std::make_shared<ModesData>();
        // A failed decode is reported with the frame in hex, so the failing case can be
        // identified.
        EXPECT_TRUE(decoder.decode(message, data)) << toHex(frame);
        return data;
    }

    // A position needs an even/odd pair and one more report to be confirmed.
    std::shared_ptr<ModesData> decodePosition(const std::vector<Bytes>& evenOdd) {
        EXPECT_EQ(evenOdd.size(), 2u);
        if (evenOdd.size() != 2) return std::make_shared<ModesData>();
        decode(evenOdd[0]);
        decode(evenOdd[1]);
        // The first even/odd pair establishes the position. Decoding the even frame a third time
        // yields the confirmed position, and that result is returned.
        return decode(evenOdd[0]);
    }

  private:
    // There is one decoder per ReadBack, so state carries over between frames within a case but
    // not between cases.
    ModesDecoder decoder;
    CoverageEstimator* receiver;
};

}  // namespace

TEST(SbsTextFramesTest, IdentificationMatchesAKnownSquitter) {
    SbsFields f;
    f.type = "1";
    f.callsign = "EZY85MH";
    const std::vector<Bytes> frames = framesOf(f);
    ASSERT_EQ(frames.size(), 1u);
    // 0x8D is DF17 with capability 5, followed by the default test address 406B90, the eight
    // characters and a clean parity.
    EXPECT_EQ(toHex(frames[0]), "8D406B902015A678D4D220AA4BDA");
}

TEST(SbsTextFramesTest, CallsignCharactersMapToTheSixBitCode) {
    const auto characters = [](const std::string& callsign, const std::string& onGround) {
        SbsFields f;
        f.type = "1";
        f.callsign = callsign;
        f.onGround = onGround;
        const std::vector<Bytes> frames = framesOf(f);
        // 22 hex digits are bytes 0 to 10: the header, the address, the type code and the six
        // bytes of characters, without the parity.
        return toHex(frames.at(0)).substr(0, 22);
    };
    // Lowercase is upper-cased, short callsigns are padded with blanks, anything past eight
    // characters is cut, and a character outside the code set becomes a space.
    EXPECT_EQ(characters("ezy85mh", "0"), characters("EZY85MH", "0"));
    EXPECT_EQ(characters("EZY85MH", "0"), characters("EZY85MH ", "0"));
    EXPECT_EQ(characters("EZY85MHXYZ", "0"), characters("EZY85MHX", "0"));
    EXPECT_EQ(characters("EZY-85", "0"), characters("EZY 85", "0"));
    // The capability follows the ground flag.
    EXPECT_EQ(characters("A", "-1").substr(0, 2), "8C");
    EXPECT_EQ(characters("A", "").substr(0, 2), "8E");
    ReadBack readBack;
    SbsFields f;
    f.type = "1";
    // @ is in the six-bit set, so it survives the round trip while the letters are upper-cased.
    f.callsign = "ba@1";
    const std::shared_ptr<ModesData> data = readBack.decode(framesOf(f).at(0));
    EXPECT_EQ(data->CALLSIGN, "BA@1");
}

TEST(SbsTextFramesTest, AltitudeNumberRoundsAndClamps) {
    struct Case {
        double altitude;
        int number;
    };
    // The altitude number is (feet + 1000) / 25, rounded and clamped to 0..2047. For example,
    // 38000 gives 1560, -987.5 gives 0.5 which rounds to 1, and -1100 and 50175 give 0 and 2047.
    for (const Case& c :
         std::vector<Case>{{-1000, 0}, {-1100, 0}, {38000, 1560}, {-987.5, 1}, {50175, 2047}}) {
        SbsMsg msg = direct(3, SbsMsg::kAltitude);
        msg.altitude = c.altitude;
        const std::vector<Bytes> frames = framesOf(msg);
        ASSERT_EQ(frames.size(), 1u);
        // The 11 bits are split around the Q bit: seven bits sit in byte 5 above bit 0, and four
        // in the top of byte 6.
        const int n = ((frames[0][5] >> 1) << 4) | (frames[0][6] >> 4);
        EXPECT_EQ(n, c.number) << c.altitude;
        EXPECT_EQ(frames[0][5] & 1, 1) << "Q bit";
    }
}

TEST(SbsTextFramesTest, RepliesCarryTheAddressInTheirParity) {
    for (int type : {5, 6, 7, 8}) {
        SbsMsg msg = direct(type, SbsMsg::kAltitude | SbsMsg::kSquawk | SbsMsg::kOnGround);
        msg.altitude = 12000;
        msg.squawk = 0x1200;
        const std::vector<Bytes> frames = framesOf(msg);
        ASSERT_EQ(frames.size(), 1u) << type;
        // The all-call reply answers interrogator 0: its parity is clean.
        EXPECT_EQ(residual(frames[0]), type == 8 ? 0u : 0x3C6586u) << type;
    }
    SbsMsg allCall = direct(8, 0);
    // 0x5E is DF11 with capability 6, and the address follows it.
    EXPECT_EQ(toHex(framesOf(allCall).at(0)).substr(0, 8), "5E3C6586");
}

TEST(SbsTextFramesTest, SurfaceMovementAndTrackFields) {
    struct Case {
        double speed;
        int code;
    };
    // A speed of 0 or below gives code 1, and any speed above zero gives at least 2. The codes
    // rise through the bands, and speeds past the top band clamp at 124.
    for (const Case& c : std::vector<Case>{{0, 1},
                                           {-3, 1},
                                           {0.1, 2},
                                           {0.5, 5},
                                           {1.5, 11},
                                           {10, 29},
                                           {50, 74},
                                           {80, 99},
                                           {150, 119},
                                           {174.9, 123},
                                           {200, 124}}) {
        SbsMsg msg = direct(2, SbsMsg::kLatitude | SbsMsg::kLongitude | SbsMsg::kGroundSpeed);
        msg.groundSpeed = c.speed;
        const std::vector<Bytes> frames = framesOf(msg);
        ASSERT_EQ(frames.size(), 2u);
        // The movement code takes the low three bits of byte 4 and the high four bits of byte 5.
        // The top five bits of byte 4 are type code 7.
        EXPECT_EQ(((frames[0][4] & 7) << 4) | (frames[0][5] >> 4), c.code) << c.speed;
        EXPECT_EQ(frames[0][4] >> 3, 7);
    }
    SbsMsg without = direct(2, SbsMsg::kLatitude | SbsMsg::kLongitude);
    // 0xF8 covers the low four bits of the movement code and the track status bit.
    EXPECT_EQ(framesOf(without).at(0)[5] & 0xF8, 0) << "no speed, no track";

    const auto trackOf = [](double track) {
        SbsMsg msg = direct(2, SbsMsg::kLatitude | SbsMsg::kLongitude | SbsMsg::kTrack);
        msg.track = track;
        const Bytes frame = framesOf(msg).at(0);
        // The pair is the track status bit with the top three track bits, then the next four track
        // bits. 180 degrees is 64 of 128 steps, so the pair holds 4 and then 0, while 360 wraps to
        // 0.
        return std::make_pair((frame[5] & 0x0F), frame[6] >> 4);
    };
    EXPECT_EQ(trackOf(360), trackOf(0));
    EXPECT_EQ(trackOf(0).first, 0x08) << "track valid";
    EXPECT_EQ(trackOf(180), std::make_pair(0x08 | 4, 0));
}

TEST(SbsTextFramesTest, VelocityComponentsByQuadrant) {
    const auto velocity = [](double track, double speed, double rate) {
        SbsMsg msg = direct(4, SbsMsg::kGroundSpeed | SbsMsg::kTrack | SbsMsg::kVerticalRate);
        msg.track = track;
        msg.groundSpeed = speed;
        msg.verticalRate = rate;
        return framesOf(msg).at(0);
    };
    const Bytes east = velocity(90, 100, 0);
    // 0x99 is type code 19, subtype 1. Each 10-bit component is the speed plus one, so 100 knots
    // east becomes 101 with the west sign bit clear, and a zero north component is 1.
    EXPECT_EQ(east[4], 0x99);
    EXPECT_EQ((east[5] >> 2) & 1, 0);
    EXPECT_EQ(((east[5] & 3) << 8) | east[6], 101);
    EXPECT_EQ(((east[7] & 0x7F) << 3) | (east[8] >> 5), 1);
    const Bytes west = velocity(270, 100, 0);
    EXPECT_EQ((west[5] >> 2) & 1, 1);
    EXPECT_EQ(((west[5] & 3) << 8) | west[6], 101);
    // Heading south sets the north/south sign bit and stores 250 + 1. The vertical rate is 640 /
    // 64 + 1 = 11, with the source and sign bits both set.
    const Bytes south = velocity(180, 250, -640);
    EXPECT_EQ(south[7] >> 7, 1);
    EXPECT_EQ(((south[7] & 0x7F) << 3) | (south[8] >> 5), 251);
    EXPECT_EQ(south[8] & 0x18, 0x18) << "barometric source, descending";
    EXPECT_EQ(((south[8] & 7) << 6) | (south[9] >> 2), 11);
    EXPECT_EQ(residual(south), 0u);
}

TEST(SbsTextFramesTest, IdentityFieldInterleavesTheSquawkDigits) {
    SbsMsg msg = direct(6, SbsMsg::kSquawk);
    msg.squawk = 0x7700;
    const Bytes frame = framesOf(msg).at(0);
    // 0x28 is DF5 with flight status 0. The identity interleaves the digits as C1 A1 C2 A2 C4 A4 X
    // B1 D1 B2 D2 B4 D4, so A=7 and B=7 give 0101010101010, which is 0x0AAA.
    EXPECT_EQ(frame[0], 0x28);
    EXPECT_EQ(((frame[2] & 0x1F) << 8) | frame[3], 0x0AAA);
    msg.squawk = 0x0017;  // C1 and the three D bits
    const Bytes other = framesOf(msg).at(0);
    EXPECT_EQ(((other[2] & 0x1F) << 8) | other[3], 0x1000 | 0x0010 | 0x0004 | 0x0001);
}

TEST(SbsTextFramesTest, FlightStatusAndSurveillanceStatus) {
    struct Case {
        uint64_t flags;
        bool alert, spi, onGround, emergency;
        int flightStatus;
        int surveillanceStatus;
    };
    const uint64_t all = SbsMsg::kAlert | SbsMsg::kSpi | SbsMsg::kOnGround | SbsMsg::kEmergency;
    // A value counts only when its presence flag is set, so with no flags every status is 0. With
    // flags present, the table gives flight status 5 for SPI alone, 4 for alert with SPI, and 2
    // for an airborne alert, and surveillance status 1 for an emergency, 2 for an alert and 3 for
    // SPI.
    const std::vector<Case> cases = {
        {0, true, true, true, true, 0, 0},
        {all, false, true, false, false, 5, 3},
        {all, true, true, false, false, 4, 2},
        {all, true, false, true, false, 3, 2},
        {all, false, false, true, false, 1, 0},
        {all, true, false, false, true, 2, 1},
        {SbsMsg::kAlert, true, false, false, false, 0, 2},
    };
    for (const Case& c : cases) {
        SbsMsg reply = direct(5, c.flags | SbsMsg::kAltitude);
        reply.alert = c.alert;
        reply.spi = c.spi;
        reply.onGround = c.onGround;
        reply.emergency = c.emergency;
        EXPECT_EQ(framesOf(reply).at(0)[0] & 7, c.flightStatus);
        SbsMsg position = reply;
        // The same flags on a type-3 message fill the two surveillance status bits of the airborne
        // position frame.
        position.type = 3;
        EXPECT_EQ((framesOf(position).at(0)[4] >> 1) & 3, c.surveillanceStatus);
    }
}

TEST(SbsTextFramesTest, EvenAndOddPositionFramesDiffer) {
    SbsFields f;
    f.altitude = "38000";
    f.latitude = "52.2572";
    f.longitude = "3.9194";
    const std::vector<Bytes> frames = framesOf(f);
    ASSERT_EQ(frames.size(), 2u);
    // Bit 2 of byte 6 is the CPR format: clear in the even frame and set in the odd one. The
    // encoded latitude and longitude bytes also differ between the two.
    EXPECT_EQ(frames[0][6] & 0x04, 0);
    EXPECT_EQ(frames[1][6] & 0x04, 0x04);
    EXPECT_NE(Bytes(frames[0].begin() + 7, frames[0].begin() + 11),
              Bytes(frames[1].begin() + 7, frames[1].begin() + 11));
    EXPECT_NE(Bytes(frames[0].begin() + 11, frames[0].end()), Bytes(frames[1].begin() + 11, frames[1].end()));
    for (const Bytes& frame : frames) EXPECT_EQ(residual(frame), 0u);
}

TEST(SbsTextFramesTest, DecoderReadsAirbornePositionsBack) {
    struct Case {
        double lat, lon;
        int altitude;
    };
    const std::vector<Case> cases = {
        {52.2572, 3.9194, 38000},  {-33.9461, 151.1772, 125}, {0.0, 0.0, 0},         {-45.5, -120.25, 41000},
        {10.4704, 179.9999, 3000}, {86.9, -179.5, 45000},     {70.0, -0.001, -1000}, {-89.9, 45.0, 1000}};
    // Each case runs as MSG and as MLAT; MLAT lines come out as DF18 frames, the others as DF17.
    for (const bool mlat : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.lat) + " " + std::to_string(c.lon) + (mlat ? " mlat" : ""));
            SbsFields f;
            f.kind = mlat ? "MLAT" : "MSG";
            f.altitude = std::to_string(c.altitude);
            f.latitude = std::to_string(c.lat);
            f.longitude = std::to_string(c.lon);
            ReadBack readBack;
            const std::shared_ptr<ModesData> data = readBack.decodePosition(framesOf(f));
            EXPECT_EQ(data->DF, mlat ? 18 : 17);
            ASSERT_TRUE(data->has(ModesField::LAT));
            // The tolerances are one 17-bit CPR step of a 6-degree even latitude zone, and one
            // step of a full circle for longitude.
            EXPECT_NEAR(data->LAT, c.lat, 360.0 / 60 / 131072);
            EXPECT_NEAR(data->LON, c.lon, 360.0 / 131072);
            ASSERT_TRUE(data->has(ModesField::ALTITUDE));
            EXPECT_EQ(data->ALTITUDE, c.altitude);
        }
    }
}

TEST(SbsTextFramesTest, DecoderReadsSurfacePositionsBack) {
    struct Case {
        double lat, lon;
    };
    for (const Case& c : std::vector<Case>{
             {51.4700, -0.4543}, {-33.9461, 151.1772}, {40.6413, -73.7781}, {1.3644, 103.9915}}) {
        SCOPED_TRACE(std::to_string(c.lat) + " " + std::to_string(c.lon));
        // Surface positions are resolved relative to the receiver, which is placed a few tenths of
        // a degree from the aircraft.
        CoverageEstimator receiver(c.lat + 0.3, c.lon - 0.2);
        SbsFields f;
        f.type = "2";
        f.latitude = std::to_string(c.lat);
        f.longitude = std::to_string(c.lon);
        f.groundSpeed = "12";
        f.track = "271.4";
        f.onGround = "-1";
        ReadBack readBack(&receiver);
        const std::shared_ptr<ModesData> data = readBack.decodePosition(framesOf(f));
        ASSERT_TRUE(data->has(ModesField::LAT));
        // The surface CPR range is a quarter of the airborne one, which is why the tolerances use
        // 90 degrees. Track is checked to one step of 128 around the circle.
        EXPECT_NEAR(data->LAT, c.lat, 90.0 / 60 / 131072);
        EXPECT_NEAR(data->LON, c.lon, 90.0 / 131072);
        ASSERT_TRUE(data->has(ModesField::GS));
        EXPECT_NEAR(data->GS, 12, 0.5);
        ASSERT_TRUE(data->has(ModesField::TT));
        EXPECT_NEAR(data->TT, 271.4, 360.0 / 128);
    }
}

TEST(SbsTextFramesTest, DecoderReadsVelocitiesBack) {
    struct Case {
        double speed, track, rate;
    };
    // 1022 knots and 32640 fpm are the top values: 1022 + 1 = 1023 fills 10 bits, and 32640 / 64 +
    // 1 = 511 fills 9 bits.
    for (const Case& c : std::vector<Case>{{420, 123.4, -832},
                                           {100, 90, 0},
                                           {250, 0, 1984},
                                           {480, 359, -3200},
                                           {15, 200.5, 64},
                                           {1022, 45, 32640}}) {
        SCOPED_TRACE(std::to_string(c.track));
        SbsFields f;
        f.type = "4";
        f.groundSpeed = std::to_string(static_cast<int>(c.speed));
        f.track = std::to_string(c.track);
        f.verticalRate = std::to_string(static_cast<int>(c.rate));
        ReadBack readBack;
        const std::shared_ptr<ModesData> data = readBack.decode(framesOf(f).at(0));
        ASSERT_TRUE(data->has(ModesField::GS));
        EXPECT_NEAR(data->GS, c.speed, 1.0);
        ASSERT_TRUE(data->has(ModesField::TT));
        // remainder folds the difference into -180..180, so 359 against 1 counts as 2 degrees.
        const double trackError = std::fabs(std::remainder(data->TT - c.track, 360.0));
        // Each component is rounded to a knot: slow aircraft point less precisely.
        EXPECT_LT(trackError, std::atan(1.0 / c.speed) * 180 / 3.141592653589793);
        ASSERT_TRUE(data->has(ModesField::VR));
        EXPECT_EQ(data->VR, c.rate);
    }
}

TEST(SbsTextFramesTest, DecoderReadsSquawksAndAltitudesBack) {
    for (const char* squawk : {"7700", "1200", "0000", "4321", "7777"}) {
        SbsFields f;
        f.type = "6";
        f.squawk = squawk;
        ReadBack readBack;
        const std::shared_ptr<ModesData> data = readBack.decode(framesOf(f).at(0));
        EXPECT_EQ(data->DF, 5);
        ASSERT_TRUE(data->has(ModesField::SQUAWK)) << squawk;
        // The four digits are compared as their hex reading, so 7700 is 0x7700, the same form the
        // direct tests put into msg.squawk.
        EXPECT_EQ(data->SQUAWK, std::stoi(squawk, nullptr, 16)) << squawk;
        EXPECT_EQ(data->ICAO, 0x406B90u);
    }
    for (const char* type : {"5", "7"}) {
        for (int altitude : {-1000, 125, 38000, 50175}) {
            SbsFields f;
            f.type = type;
            f.altitude = std::to_string(altitude);
            ReadBack readBack;
            const std::shared_ptr<ModesData> data = readBack.decode(framesOf(f).at(0));
            // Type 5 comes out as DF4 and type 7 as DF16. -1000 and 50175 are the ends of the
            // 11-bit altitude range.
            EXPECT_EQ(data->DF, type[0] == '5' ? 4 : 16);
            ASSERT_TRUE(data->has(ModesField::ALTITUDE)) << altitude;
            EXPECT_EQ(data->ALTITUDE, altitude);
            EXPECT_EQ(data->ICAO, 0x406B90u);
        }
    }
}
