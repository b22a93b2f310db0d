/*
 * Exercises TrafficModel, which builds a fleet of SimAircraft from TrafficSettings. Each call to
 * next() yields one EmittedFrame holding the encoded Mode S frame, its index and time, the
 * sender's state, the frame kind and the CPR parity. The tests read frames back with getBits,
 * crcResidual and the FrameReading helpers, and compare them with the emitted state and the
 * aircraft identities. Together they cover determinism, spacing, identity rules, address blocks,
 * frame formats, position decoding, long-run motion and held speed. Long loops make sure rare
 * frame kinds appear.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "tools/simulator/Geodesy.h"
#include "tools/simulator/ModeSEncoding.h"
#include "tools/simulator/TrafficModel.h"
#include "tools/simulator/tests/FrameReading.h"

using namespace sim;

namespace {

// Bit positions count from 1, as in the Mode S layout. Bits 1–5 hold the downlink format.
int downlinkFormat(const EmittedFrame& e) {
    return static_cast<int>(getBits(e.frame.bytes.data(), 1, 5));
}
int typeCode(const EmittedFrame& e) {
    // Bits 33–37 are the first five bits of the extended squitter message, its type code.
    return static_cast<int>(getBits(e.frame.bytes.data(), 33, 5));
}

// Every test shares this receiver position and 200 km radius, unless it overrides them.
TrafficSettings settingsWith(std::uint64_t seed, int aircraft, double rate) {
    TrafficSettings settings;
    settings.seed = seed;
    settings.aircraft = aircraft;
    settings.framesPerSecond = rate;
    settings.receiver = {52.3, 4.76};
    settings.radiusKm = 200;
    return settings;
}

}  // namespace

TEST(TrafficModelTest, SameSeedGivesTheSameStream) {
    TrafficModel a(settingsWith(7, 30, 200));
    TrafficModel b(settingsWith(7, 30, 200));
    TrafficModel other(settingsWith(8, 30, 200));
    int differences = 0;
    for (int i = 0; i < 5000; ++i) {
        const EmittedFrame x = a.next();
        const EmittedFrame y = b.next();
        // ASSERT stops at the first frame where the two runs diverge.
        ASSERT_EQ(x.frame.hex(), y.frame.hex()) << "frame " << i;
        ASSERT_EQ(x.signal, y.signal);
        ASSERT_EQ(x.time, y.time);
        // A different seed must differ in more than 4000 of the 5000 frames.
        differences += x.frame.hex() != other.next().frame.hex();
    }
    EXPECT_GT(differences, 4000);
}

TEST(TrafficModelTest, FramesAreSpacedByTheRate) {
    TrafficModel model(settingsWith(1, 10, 250));
    for (std::uint64_t i = 0; i < 1000; ++i) {
        const EmittedFrame e = model.next();
        EXPECT_EQ(e.index, i);
        // Time is index divided by rate. For example, index 250 at 250 frames per second is
        // exactly 1.0 s.
        EXPECT_DOUBLE_EQ(e.time, static_cast<double>(i) / 250);
        EXPECT_DOUBLE_EQ(e.state.time, e.time);
    }
}

TEST(TrafficModelTest, AircraftHaveDistinctPlausibleIdentities) {
    struct Case {
        int aircraft;
        int ground;
        int expectedGround;
    };
    // A ground count of -1 leaves the choice to the model: the test expects 5 of 50 aircraft on
    // the ground, and none of 3. Explicit counts of 0, 20 of 20 and 4 are kept as given.
    const Case cases[] = {{50, -1, 5}, {3, -1, 0}, {20, 0, 0}, {20, 20, 20}, {12, 4, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aircraft);
        TrafficSettings settings = settingsWith(3, c.aircraft, 200);
        settings.onGround = c.ground;
        TrafficModel model(settings);
        ASSERT_EQ(model.aircraft().size(), static_cast<std::size_t>(c.aircraft));
        std::set<std::uint32_t> addresses;
        int ground = 0;
        for (const SimAircraft& aircraft : model.aircraft()) {
            const AircraftIdentity& id = aircraft.identity();
            EXPECT_TRUE(addresses.insert(id.icao).second);
            EXPECT_GT(id.icao, 0u);
            // The address must be a 24-bit value, neither 0 nor 0xFFFFFF.
            EXPECT_LT(id.icao, 0xFFFFFFu);
            EXPECT_GE(id.callsign.size(), 4u);
            EXPECT_LE(id.callsign.size(), 8u);
            // Callsigns are 4 to 8 characters, drawn only from capital letters and digits.
            EXPECT_EQ(id.callsign.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
                      std::string::npos);
            // Squawks are octal. The three well-known emergency codes (7700, 7600 and 7500) must
            // not appear, and 07777 caps the value at four octal digits.
            EXPECT_NE(id.squawk, 07700);
            EXPECT_NE(id.squawk, 07600);
            EXPECT_NE(id.squawk, 07500);
            EXPECT_LE(id.squawk, 07777);
            ground += id.onGround;
        }
        EXPECT_EQ(ground, c.expectedGround);
    }
}

TEST(TrafficModelTest, AddressesComeFromTheOperatorsBlocks) {
    struct Block {
        const char* prefix;
        std::uint32_t low;
        std::uint32_t high;
    };
    // Each block pairs a callsign prefix with an inclusive address range. Three-letter prefixes
    // stand for airlines, and one-letter prefixes for light aircraft.
    const Block blocks[] = {
        {"KLM", 0x480000, 0x487FFF}, {"BAW", 0x400000, 0x43FFFF}, {"DLH", 0x3C0000, 0x3FFFFF},
        {"QTR", 0x06A000, 0x06A3FF}, {"N", 0xA00000, 0xAFFFFF},   {"G", 0x400000, 0x43FFFF},
    };
    // So many aircraft that the 1024 addresses of the smallest block run out: the rest of
    // that operator's fleet moves to a large block, and every address stays distinct.
    TrafficModel model(settingsWith(2, 40000, 200));
    int overflow = 0;
    std::set<std::uint32_t> addresses;
    int checked = 0;
    for (const SimAircraft& aircraft : model.aircraft()) {
        const AircraftIdentity& id = aircraft.identity();
        ASSERT_TRUE(addresses.insert(id.icao).second);
        // Airline prefixes are matched only against aircraft that are not category 1, and
        // one-letter prefixes only against category 1 aircraft.
        const bool light = id.category == 1;
        for (const Block& block : blocks) {
            const bool airline = std::string(block.prefix).size() == 3;
            if (id.callsign.rfind(block.prefix, 0) == 0 && airline != light) {
                // The QTR block holds 0x400 = 1024 addresses. With 40000 aircraft, its fleet
                // spills into the 0xA00000–0xAFFFFF block, and those aircraft are counted here
                // rather than checked.
                if (std::string(block.prefix) == "QTR" && id.icao >= 0xA00000 && id.icao <= 0xAFFFFF) {
                    ++overflow;
                    continue;
                }
                EXPECT_GE(id.icao, block.low) << id.callsign;
                EXPECT_LE(id.icao, block.high) << id.callsign;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 10000);
    EXPECT_GT(overflow, 0);
}

TEST(TrafficModelTest, EveryFrameIsWellFormedForItsSender) {
    TrafficModel model(settingsWith(11, 40, 200));
    std::map<int, int> formats;
    std::set<int> velocitySubtypes;
    for (int i = 0; i < 40000; ++i) {
        const EmittedFrame e = model.next();
        const AircraftIdentity& id = model.aircraft()[e.aircraft].identity();
        const int df = downlinkFormat(e);
        ++formats[df];
        // DF 16 and above are 112-bit frames; lower formats are 56-bit.
        ASSERT_EQ(e.frame.length, df >= 16 ? kLongFrameBytes : kShortFrameBytes);
        const std::uint32_t residual = crcResidual(e.frame);
        // In DF11 and DF17 the parity is plain CRC, so the residual is 0 and bits 9–32 hold the
        // address. Bits 6–8 are the capability field: 4 on the ground and 5 airborne.
        if (df == 11 || df == 17) {
            ASSERT_EQ(residual, 0u) << e.frame.hex();
            ASSERT_EQ(getBits(e.frame.bytes.data(), 9, 24), id.icao);
            ASSERT_EQ(getBits(e.frame.bytes.data(), 6, 3), id.onGround ? 4u : 5u);
        } else {
            // In the other formats the address is overlaid on the parity, so the residual equals
            // the address.
            ASSERT_EQ(residual, id.icao) << e.frame.hex();
            ASSERT_EQ(getBits(e.frame.bytes.data(), 6, 3), id.onGround ? 1u : 0u);  // flight status
        }
        if (df != 17) {
            continue;
        }
        const int tc = typeCode(e);
        switch (e.kind) {
            case FrameKind::Identification:
                EXPECT_EQ(tc, 4);
                break;
            case FrameKind::SurfacePosition:
                EXPECT_TRUE(id.onGround);
                EXPECT_GE(tc, 5);
                EXPECT_LE(tc, 8);
                break;
            case FrameKind::AirbornePosition:
                EXPECT_FALSE(id.onGround);
                EXPECT_GE(tc, 9);
                EXPECT_LE(tc, 18);
                break;
            case FrameKind::AirborneVelocity:
                EXPECT_FALSE(id.onGround);
                EXPECT_EQ(tc, 19);
                // Bits 38–40 give the velocity subtype. Only subtypes 1 and 3 are expected.
                velocitySubtypes.insert(static_cast<int>(getBits(e.frame.bytes.data(), 38, 3)));
                break;
            default:
                ADD_FAILURE() << "unexpected squitter kind";
        }
    }
    for (int df : {4, 5, 11, 17, 20, 21}) {
        EXPECT_GT(formats[df], 100) << "DF" << df;
    }
    // Exactly six downlink formats appear, no more.
    EXPECT_EQ(formats.size(), 6u);
    EXPECT_EQ(velocitySubtypes, (std::set<int>{1, 3}));
}

TEST(TrafficModelTest, PositionReportsDecodeToTheTruth) {
    TrafficModel model(settingsWith(5, 30, 200));
    std::map<std::uint32_t, bool> lastOdd;
    int airborne = 0;
    int surface = 0;
    for (int i = 0; i < 30000; ++i) {
        const EmittedFrame e = model.next();
        if (e.kind != FrameKind::AirbornePosition && e.kind != FrameKind::SurfacePosition) {
            continue;
        }
        const AircraftIdentity& id = model.aircraft()[e.aircraft].identity();
        const bool isSurface = e.kind == FrameKind::SurfacePosition;
        const std::uint8_t* f = e.frame.bytes.data();
        // Bit 54 is the CPR odd/even flag, and it must match the emitted parity.
        EXPECT_EQ(getBits(f, 54, 1) != 0, e.oddCpr);
        auto previous = lastOdd.find(id.icao);
        if (previous != lastOdd.end()) {
            // For each aircraft, position reports must alternate between even and odd.
            EXPECT_NE(previous->second, e.oddCpr) << "even and odd reports alternate";
        }
        lastOdd[id.icao] = e.oddCpr;

        // The frame is decoded near the true position. Surface reports use a 90-degree span,
        // airborne ones 360.
        const GeoPoint decoded = simtest::cprNear(e.frame, isSurface ? 90 : 360, e.state.position);
        // Half a step of the encoding grid, with room for the longitude zone width.
        const double step = (isSurface ? 1.5 : 6.0) / 131072;
        EXPECT_NEAR(decoded.lat, e.state.position.lat, step);
        EXPECT_NEAR(decoded.lon, e.state.position.lon,
                    2 * step / std::cos(e.state.position.lat * M_PI / 180));
        if (isSurface) {
            ++surface;
        } else {
            ++airborne;
            // Bits 41–52 carry the altitude in 25-foot steps, so the decoded altitude is within
            // 12.5 ft of the truth.
            EXPECT_NEAR(simtest::altitudeFromCode12(getBits(f, 41, 12)), e.state.altitudeFeet, 12.5);
        }
    }
    EXPECT_GT(airborne, 1000);
    EXPECT_GT(surface, 100);
}

TEST(TrafficModelTest, TrafficMovesSmoothlyAndStaysAround) {
    // Two simulated hours with few aircraft, so each is watched closely.
    TrafficSettings settings = settingsWith(21, 12, 60);
    settings.onGround = 3;
    TrafficModel model(settings);
    std::map<std::size_t, AircraftState> last;
    double farthestAirborne = 0;
    double farthestGround = 0;
    bool anyTurn = false;
    bool anyClimbOrDescent = false;
    // At 60 frames per second, 2 × 3600 × 60 = 432000 frames cover two simulated hours.
    for (int i = 0; i < 2 * 3600 * 60; ++i) {
        const EmittedFrame e = model.next();
        const AircraftIdentity& id = model.aircraft()[e.aircraft].identity();
        const AircraftState& s = e.state;
        const double range = distanceKm(settings.receiver, s.position);
        (id.onGround ? farthestGround : farthestAirborne) =
            std::max(id.onGround ? farthestGround : farthestAirborne, range);
        anyTurn = anyTurn || s.turnRateDegPerSec != 0;
        anyClimbOrDescent = anyClimbOrDescent || s.verticalRateFpm != 0;
        EXPECT_GE(s.altitudeFeet, 0);
        EXPECT_LE(s.altitudeFeet, 45000);
        EXPECT_LE(s.groundSpeedKnots, 560);
        auto previous = last.find(e.aircraft);
        if (previous != last.end()) {
            const double dt = s.time - previous->second.time;
            const double km = distanceKm(previous->second.position, s.position);
            // Never faster than the speed it reports, with a little room for the turn geometry.
            EXPECT_LE(km, (std::max(s.groundSpeedKnots, previous->second.groundSpeedKnots) + 5) * 1.852 /
                                  3600 * dt +
                              1e-6);
            if (id.onGround) {
                // Aircraft on the ground must keep a constant altitude.
                EXPECT_EQ(s.altitudeFeet, previous->second.altitudeFeet);
            }
        }
        last[e.aircraft] = s;
    }
    EXPECT_TRUE(anyTurn);
    EXPECT_TRUE(anyClimbOrDescent);
    // With a 200 km radius, airborne traffic must stay within 270 km and reach beyond 100 km.
    // Ground traffic stays within 4 km.
    EXPECT_LE(farthestAirborne, settings.radiusKm * 1.35);
    EXPECT_GT(farthestAirborne, settings.radiusKm * 0.5);
    EXPECT_LE(farthestGround, 4.0);
}

TEST(TrafficModelTest, HeldSpeedAndPositionIntervalAreKept) {
    TrafficSettings settings = settingsWith(5, 3, 20);
    settings.onGround = 0;
    // 290 m/s expressed in knots, about 563.71.
    settings.speedKnots = 290 / (1852.0 / 3600.0);
    settings.positionInterval = 2.0;
    TrafficModel model(settings);
    std::map<std::size_t, int> positions;
    std::map<std::size_t, int> velocities;
    // At 20 frames per second, 12000 frames cover ten simulated minutes.
    for (int i = 0; i < 20 * 600; ++i) {
        const EmittedFrame e = model.next();
        EXPECT_NEAR(e.state.groundSpeedKnots, settings.speedKnots, 1e-9);
        positions[e.aircraft] += e.kind == FrameKind::AirbornePosition;
        velocities[e.aircraft] += e.kind == FrameKind::AirborneVelocity;
    }
    // Velocities keep their half-second interval: four for every position report.
    for (const auto& [aircraft, count] : positions) {
        // Velocity reports every 0.5 s and position reports every 2 s give a ratio of 4, with a
        // tolerance of 0.1.
        EXPECT_NEAR(static_cast<double>(velocities[aircraft]) / count, 4.0, 0.1) << aircraft;
    }
}
