/*
 * Drives GlobeTable::update with messages built by Fields and checks the per-address records it
 * keeps. It covers ascending address order, removal 60 seconds after the last message, one prune
 * pass per second tracked by lastPruneSecond, values that stay valid until replaced, and
 * per-format and per-register timestamps. It also checks the values the table derives itself: the
 * true-north heading, the static air temperature from TAS and MACH, and the wind from the air
 * vector against the ground vector. Track, airspeed and heading outliers must be filtered, and the
 * last test requires the derivations to be logged only when the file log takes debug lines.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/Logger.h"
#include "core/aircraft/MagneticDeclination.h"
#include "core/tests/GlobeTestSupport.h"

using namespace globetest;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Uses EXPECT because gtest's ASSERT macros only work in functions returning void.
const GlobeRecord& only(const GlobeTable& table) {
    EXPECT_EQ(table.size(), 1u);
    return *table.recordsInOrder().front();
}

TEST(GlobeTableTest, KeepsRecordsInAddressOrder) {
    GlobeTable table;
    // Inserted out of order, including the lowest and highest 24-bit addresses; recordsInOrder
    // must return them ascending.
    for (uint32_t icao : {0xABCDEFu, 0x000001u, 0x40621Du, 0xFFFFFFu, 0x3C6586u})
        table.update(Fields(icao, 1000, 11).data);
    std::vector<uint32_t> order;
    for (const GlobeRecord* record : table.recordsInOrder()) order.push_back(record->icao);
    EXPECT_EQ(order, (std::vector<uint32_t>{0x000001, 0x3C6586, 0x40621D, 0xABCDEF, 0xFFFFFF}));
}

TEST(GlobeTableTest, ForgetsAnAircraftSixtySecondsAfterItsLastMessage) {
    GlobeTable table;
    table.update(Fields(0x111111, 1000, 11).data);
    table.update(Fields(0x222222, 1001, 11).data);
    // The test holds table.lock itself around its direct removeStale calls.
    std::lock_guard<std::mutex> guard(table.lock);
    // A record goes once 60 seconds have passed since lastSeen: the one seen at 1000 survives 1059
    // and is removed at 1060, and the one seen at 1001 goes at 1061.
    table.removeStale(1059);
    EXPECT_EQ(table.size(), 2u);
    table.removeStale(1060);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.recordsInOrder().front()->icao, 0x222222u);
    table.removeStale(1061);
    EXPECT_EQ(table.size(), 0u);
}

TEST(GlobeTableTest, PrunesOncePerSecond) {
    GlobeTable table;
    table.update(Fields(0x111111, 1000, 11).data);
    // The first update records its own second as the last prune.
    EXPECT_EQ(table.lastPruneSecond, 1000u);
    // As if a pass had already run in this second: the next message does not look again.
    table.lastPruneSecond = 1060;
    // 0x111111 is 60 seconds old here and would be removed, but no pass runs because
    // lastPruneSecond already equals 1060.
    table.update(Fields(0x222222, 1060, 11).data);
    EXPECT_EQ(table.size(), 2u);
    // A new second runs the pass, which drops 0x111111 at 61 seconds old and moves lastPruneSecond
    // to 1061.
    table.update(Fields(0x222222, 1061, 11).data);
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.find(0x111111), nullptr);
    EXPECT_EQ(table.lastPruneSecond, 1061u);
}

TEST(GlobeTableTest, AMessageRefreshesTheRecordItBelongsTo) {
    GlobeTable table;
    table.update(Fields(0x111111, 1000, 11).data);
    // The DF 4 message moves lastSeen to 1050, so at 1100 the record is 50 seconds old and kept,
    // while timeDF11 stays at 1000.
    table.update(Fields(0x111111, 1050, 4).put(ModesField::ALTITUDE, &ModesData::ALTITUDE, 1200).data);
    std::lock_guard<std::mutex> guard(table.lock);
    table.removeStale(1100);
    const GlobeRecord& record = only(table);
    EXPECT_EQ(record.lastSeen, 1050u);
    EXPECT_EQ(record.timeDF11, 1000u);
    EXPECT_EQ(record.timeDF4, 1050u);
    EXPECT_EQ(record.ALTITUDE, 1200);
}

TEST(GlobeTableTest, ValuesAndValidityStayUntilReplaced) {
    GlobeTable table;
    // The squawk from DF 5 must stay valid through the DF 4 messages that carry none.
    table.update(Fields(0x111111, 1000, 5).put(ModesField::SQUAWK, &ModesData::SQUAWK, 0x7700).data);
    table.update(Fields(0x111111, 1001, 4).put(ModesField::ALTITUDE, &ModesData::ALTITUDE, 3000).data);
    const GlobeRecord& record = only(table);
    EXPECT_TRUE(record.isValid(ModesField::SQUAWK));
    EXPECT_EQ(record.SQUAWK, 0x7700);
    EXPECT_TRUE(record.isValid(ModesField::ALTITUDE));
    table.update(Fields(0x111111, 1002, 4).put(ModesField::ALTITUDE, &ModesData::ALTITUDE, 3100).data);
    EXPECT_EQ(record.ALTITUDE, 3100);
    // The register flags are not kept as fields.
    table.update(Fields(0x111111, 1003, 20).flag(ModesField::BDS40).data);
    EXPECT_FALSE(record.isValid(ModesField::BDS40));
}

TEST(GlobeTableTest, ACommBReplyFittingTwoRegistersCountsOnlyTheFirst) {
    GlobeTable table;
    // A DF 20 reply flagged for both BDS 4,0 and 6,0 is stamped and counted only for 4,0. The DF
    // 21 reply below, flagged for 2,0 and 5,0, is stamped only for 2,0.
    table.update(Fields(0x111111, 1000, 20).flag(ModesField::BDS40).flag(ModesField::BDS60).data);
    const GlobeRecord& record = only(table);
    EXPECT_EQ(record.timeDF20Bds40, 1000u);
    EXPECT_EQ(record.seenBds40, 1);
    EXPECT_EQ(record.timeDF20Bds60, 0u);
    EXPECT_EQ(record.seenBds60, 0);
    table.update(Fields(0x111111, 1001, 21).flag(ModesField::BDS20).flag(ModesField::BDS50).data);
    EXPECT_EQ(record.timeDF21Bds20, 1001u);
    EXPECT_EQ(record.timeDF21Bds50, 0u);
    EXPECT_EQ(record.seenBds50, 0);
}

TEST(GlobeTableTest, APositionWithoutItsFormatFlagStampsNoPositionTime) {
    GlobeTable table;
    // Extended squitters without CPR stamp no position time, though lastEsDF still follows the
    // downlink format, here 18.
    table.update(Fields(0x111111, 1000, 17, 6).data);
    table.update(Fields(0x111111, 1001, 18, 11).data);
    const GlobeRecord& record = only(table);
    EXPECT_EQ(record.timeSurfacePosEven + record.timeSurfacePosOdd, 0u);
    EXPECT_EQ(record.timeAirbornePosEven + record.timeAirbornePosOdd, 0u);
    EXPECT_EQ(record.lastEsDF, 18u);
    // Per the expectations below, CPR 1 with 6 stamps the surface odd time, CPR 0 with 20 stamps
    // the airborne even time, and DF 19 with 19 stamps the velocity time.
    table.update(Fields(0x111111, 1002, 17, 6).put(ModesField::CPR, &ModesData::CPR, 1).data);
    table.update(Fields(0x111111, 1003, 17, 20).put(ModesField::CPR, &ModesData::CPR, 0).data);
    table.update(Fields(0x111111, 1004, 19, 19).data);
    EXPECT_EQ(record.timeSurfacePosOdd, 1002u);
    EXPECT_EQ(record.timeAirbornePosEven, 1003u);
    EXPECT_EQ(record.timeVelocity, 1004u);
    EXPECT_EQ(record.timeAirbornePosOdd, 0u);
    EXPECT_EQ(record.lastEsDF, 19u);
}

struct HeadingCase {
    const char* what;
    bool position;
    int hrd;  // -1: not sent
    double heading;
    double expected;  // before the declination, which is added when `declined`
    bool declined;
};

TEST(GlobeTableTest, TurnsMagneticHeadingsToTrueNorthWhereThePositionIsKnown) {
    // The declination must point east and exceed 0.1 degree, so that the 359.9 case crosses north.
    const double lat = 52.3, lon = 4.8;
    const double declination = declinationAt(static_cast<float>(lat), static_cast<float>(lon));
    ASSERT_GT(declination, 0.1);  // east there: a heading just short of north goes past it
    // The declination is added when the record has a position and HRD is absent or 1; HRD 0 or no
    // position leaves the heading as sent. For 359.9 with declination d, the expected value is
    // 359.9 - 360 + d, that is d - 0.1, not a value above 360.
    const HeadingCase cases[] = {
        {"no position", false, -1, 100, 100, false},
        {"no reference given", true, -1, 100, 100, true},
        {"magnetic reference", true, 1, 100, 100, true},
        {"true reference", true, 0, 100, 100, false},
        {"wraps past north", true, -1, 359.9, 359.9 - 360, true},
    };
    for (const HeadingCase& c : cases) {
        GlobeTable table;
        if (c.position) {
            table.update(Fields(0x111111, 1000, 17, 11)
                             .put(ModesField::LAT, &ModesData::LAT, lat)
                             .put(ModesField::LON, &ModesData::LON, lon)
                             .data);
        }
        Fields heading(0x111111, 1001, 17, 19);
        heading.put(ModesField::HDG, &ModesData::HDG, c.heading);
        if (c.hrd >= 0) heading.put(ModesField::HRD, &ModesData::HRD, c.hrd);
        table.update(heading.data);
        const GlobeRecord& record = only(table);
        EXPECT_TRUE(record.isValid(ModesField::HDG)) << c.what;
        EXPECT_NEAR(record.headingAverage.lastAccepted, c.expected + (c.declined ? declination : 0), 1e-9)
            << c.what;
    }
}

TEST(GlobeTableTest, WorksOutTheStaticAirTemperatureFromAirspeedAndMach) {
    GlobeTable table;
    // TAS alone yields no TEMP; once MACH reaches the same record, both inputs are present.
    table.update(Fields(0x111111, 1000, 20).put(ModesField::TAS, &ModesData::TAS, 450).data);
    EXPECT_FALSE(only(table).isValid(ModesField::TEMP));
    table.update(Fields(0x111111, 1001, 20).put(ModesField::MACH, &ModesData::MACH, 780).data);
    const GlobeRecord& record = only(table);
    ASSERT_TRUE(record.isValid(ModesField::TEMP));
    // TAS 450 with MACH 780 must give about -54.04.
    EXPECT_NEAR(record.TEMP, -54.04, 0.01);

    // About +19.4: not believable at altitude, the earlier value stays.
    table.update(Fields(0x111112, 1002, 20)
                     .put(ModesField::TAS, &ModesData::TAS, 200)
                     .put(ModesField::MACH, &ModesData::MACH, 300)
                     .data);
    // A new address, so with its value rejected the record has no TEMP at all.
    const GlobeRecord& warm = *table.find(0x111112);
    EXPECT_FALSE(warm.isValid(ModesField::TEMP));

    // A message that carries its own temperature is taken as it is.
    table.update(Fields(0x111111, 1003, 17, 29)
                     .put(ModesField::TEMP, &ModesData::TEMP, -40.0)
                     .put(ModesField::MACH, &ModesData::MACH, 780)
                     .data);
    EXPECT_EQ(record.TEMP, -40.0);
    // Mach 0 gives nothing to divide by.
    table.update(Fields(0x111113, 1004, 20)
                     .put(ModesField::TAS, &ModesData::TAS, 450)
                     .put(ModesField::MACH, &ModesData::MACH, 0)
                     .data);
    // A record with TAS but MACH 0 must stay without TEMP.
    EXPECT_FALSE(table.find(0x111113)->isValid(ModesField::TEMP));
}

// Air and ground vectors of a known wind: heading and airspeed, plus a wind from `from` at `speed`.
struct WindSetting {
    double heading, tas, from, speed;
    // The ground vector is the air vector minus a wind vector pointing toward from. For {90, 450,
    // 270, 50}, east is 450 + 50 = 500 and north is 0, giving track 90 and ground speed 500.
    double track() const {
        const double east = tas * std::sin(heading * kPi / 180) - speed * std::sin(from * kPi / 180);
        const double north = tas * std::cos(heading * kPi / 180) - speed * std::cos(from * kPi / 180);
        double t = std::atan2(east, north) * 180 / kPi;
        // atan2 gives -180 to 180 degrees; negative tracks are moved into 0 to 360.
        return t < 0 ? t + 360 : t;
    }
    double groundSpeed() const {
        const double east = tas * std::sin(heading * kPi / 180) - speed * std::sin(from * kPi / 180);
        const double north = tas * std::cos(heading * kPi / 180) - speed * std::cos(from * kPi / 180);
        return std::hypot(east, north);
    }
};

// Sends the ground vector in an extended squitter, then the air vector in a DF 20 reply with the
// same time. HRD 0 marks the heading as true, so no declination changes it.
void feedWind(GlobeTable& table, uint32_t icao, const WindSetting& w, uint32_t time) {
    table.update(Fields(icao, time, 17, 19)
                     .put(ModesField::TT, &ModesData::TT, w.track())
                     .put(ModesField::GS, &ModesData::GS, w.groundSpeed())
                     .data);
    table.update(Fields(icao, time, 20)
                     .put(ModesField::HDG, &ModesData::HDG, w.heading)
                     .put(ModesField::HRD, &ModesData::HRD, 0)
                     .put(ModesField::TAS, &ModesData::TAS, w.tas)
                     .data);
}

TEST(GlobeTableTest, WorksOutTheWindFromTheAirAndGroundVectors) {
    const WindSetting settings[] = {
        {90, 450, 270, 50}, {0, 300, 45, 30}, {200, 250, 180, 20}, {350, 400, 10, 100}};
    uint32_t icao = 0x200000;
    for (const WindSetting& w : settings) {
        // A fresh table per setting, and a different address each time.
        GlobeTable table;
        feedWind(table, icao, w, 1000);
        const GlobeRecord& record = only(table);
        ASSERT_TRUE(record.isValid(ModesField::WSPD)) << w.from;
        ASSERT_TRUE(record.isValid(ModesField::WDIR)) << w.from;
        // Within the rounding of the airspeed to whole knots and the truncation of the results.
        EXPECT_NEAR(record.WSPD, w.speed, 1.5) << w.from;
        // Maps the difference into -180 to 180, so 359 against 1 counts as -2: 359 - 1 + 540 =
        // 898, fmod gives 178, and minus 180 gives -2.
        const double off = std::fmod(record.WDIR - w.from + 540, 360) - 180;
        EXPECT_NEAR(off, 0, 2.0) << w.from << " gave " << record.WDIR;
        ++icao;
    }
}

TEST(GlobeTableTest, KeepsWindFromAnEarlierMessageAndTurnsTheDirectionAgain) {
    GlobeTable table;
    feedWind(table, 0x111111, {90, 450, 270, 50}, 1000);
    const GlobeRecord& record = only(table);
    ASSERT_TRUE(record.isValid(ModesField::WSPD));
    const int32_t speed = record.WSPD;
    // Now heading and track agree and the speeds match: no wind to speak of, so the speed is kept.
    table.update(Fields(0x111111, 1001, 17, 19).put(ModesField::GS, &ModesData::GS, 450.0).data);
    // The wind speed from the first pair stays as it was.
    EXPECT_EQ(record.WSPD, speed);
    EXPECT_EQ(record.WDIR, 90) << "direction of the air vector over the ground one";
    // A message with its own wind values leaves both as sent.
    table.update(Fields(0x111111, 1002, 20)
                     .put(ModesField::WDIR, &ModesData::WDIR, 123)
                     .put(ModesField::WSPD, &ModesData::WSPD, 7)
                     .put(ModesField::GS, &ModesData::GS, 400.0)
                     .data);
    // Sent wind values win over a new derivation from the changed ground speed.
    EXPECT_EQ(record.WDIR, 123);
    EXPECT_EQ(record.WSPD, 7);
}

TEST(GlobeTableTest, NeedsAllFourVectorsForTheWind) {
    GlobeTable table;
    // Track, ground speed and airspeed without any heading give no wind.
    table.update(Fields(0x111111, 1000, 17, 19)
                     .put(ModesField::TT, &ModesData::TT, 80.0)
                     .put(ModesField::GS, &ModesData::GS, 400.0)
                     .put(ModesField::TAS, &ModesData::TAS, 450)
                     .data);
    EXPECT_FALSE(only(table).isValid(ModesField::WSPD));
    EXPECT_FALSE(only(table).isValid(ModesField::WDIR));
}

TEST(GlobeTableTest, FiltersTrackAirspeedAndHeadingOutliers) {
    GlobeTable table;
    // Ten identical messages settle the averages at track 100, TAS 300 and heading 90; with no
    // position, the heading is not turned.
    for (int i = 0; i < 10; ++i) {
        table.update(Fields(0x111111, 1000 + i, 20)
                         .put(ModesField::TT, &ModesData::TT, 100.0)
                         .put(ModesField::TAS, &ModesData::TAS, 300)
                         .put(ModesField::HDG, &ModesData::HDG, 90.0)
                         .data);
    }
    // Jumps of 50 degrees, 100 knots and 21 degrees are each rejected, and lastAccepted keeps the
    // earlier values.
    table.update(Fields(0x111111, 1010, 20)
                     .put(ModesField::TT, &ModesData::TT, 150.0)
                     .put(ModesField::TAS, &ModesData::TAS, 400)
                     .put(ModesField::HDG, &ModesData::HDG, 111.0)
                     .data);
    const GlobeRecord& record = only(table);
    EXPECT_EQ(record.trackAverage.lastAccepted, 100.0);
    EXPECT_EQ(record.tasAverage.lastAccepted, 300);
    EXPECT_EQ(record.headingAverage.lastAccepted, 90.0);
    // Jumps of 19 degrees, 39 knots and 19 degrees from those values are all accepted.
    table.update(Fields(0x111111, 1011, 20)
                     .put(ModesField::TT, &ModesData::TT, 119.0)
                     .put(ModesField::TAS, &ModesData::TAS, 339)
                     .put(ModesField::HDG, &ModesData::HDG, 109.0)
                     .data);
    EXPECT_EQ(record.trackAverage.lastAccepted, 119.0);
    EXPECT_EQ(record.tasAverage.lastAccepted, 339);
    EXPECT_EQ(record.headingAverage.lastAccepted, 109.0);
}

}  // namespace

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Feeds a position, then heading, airspeed, Mach and ground vector: every derived value's line.
void feedDerivedValues(GlobeTable& table) {
    // The position comes first, so the later heading is handled where a position is known.
    table.update(Fields(0x4840D6, 1000, 17, 11)
                     .put(ModesField::LAT, &ModesData::LAT, 52.3)
                     .put(ModesField::LON, &ModesData::LON, 4.8)
                     .data);
    table.update(Fields(0x4840D6, 1001, 17, 19)
                     .put(ModesField::TT, &ModesData::TT, 95.0)
                     .put(ModesField::GS, &ModesData::GS, 410.0)
                     .data);
    table.update(Fields(0x4840D6, 1002, 20)
                     .put(ModesField::HDG, &ModesData::HDG, 100.0)
                     .put(ModesField::TAS, &ModesData::TAS, 450)
                     .put(ModesField::MACH, &ModesData::MACH, 780)
                     .data);
}

TEST(GlobeTableLogTest, WritesTheDerivedValuesAsDebugLinesOnlyWhenDebugIsWritten) {
    // The process id keeps concurrent runs from sharing the file; any leftover file is removed
    // first.
    const std::string path = "/tmp/skyloom-globe-debug-" + std::to_string(getpid()) + ".log";
    std::remove(path.c_str());
    // With the console off, only the file receives lines.
    Logger::close();
    Logger::setConsole(false, LOG_INFO);
    // At INFO the same messages must write nothing, so the derivations log at debug level only.
    Logger::openFile(path, LOG_INFO);
    GlobeTable quiet;
    feedDerivedValues(quiet);
    // Closing before reading ensures everything written has reached the file.
    Logger::close();
    EXPECT_EQ(readAll(path), "");

    Logger::setConsole(false, LOG_INFO);
    Logger::openFile(path, LOG_DEBUG);
    GlobeTable table;
    feedDerivedValues(table);
    Logger::close();
    const std::string log = readAll(path);
    std::remove(path.c_str());
    // Each check looks for a substring, so timestamps or other text on the line do not matter.
    EXPECT_NE(log.find("DEBUG    ICAO 4840D6: HDG 100 MagneticDeclination 0.0"), std::string::npos) << log;
    EXPECT_NE(log.find("DEBUG    ICAO 4840D6: TAS 450 MACH 780 TEMPC -54.0"), std::string::npos) << log;
    EXPECT_NE(log.find("DEBUG    ICAO 4840D6: GS 410 TAS 450 TT 95 HDG 100.7"), std::string::npos) << log;
    const GlobeRecord& record = only(table);
    // The wind line must end with the record's own WSPD and WDIR followed by a newline.
    EXPECT_NE(
        log.find(" WSPD " + std::to_string(record.WSPD) + " WDIR " + std::to_string(record.WDIR) + "\n"),
        std::string::npos)
        << log;
}

}  // namespace
