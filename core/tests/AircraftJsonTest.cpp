#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include "core/aircraft/Aircraft.h"
#include "core/aircraft/AircraftJson.h"
#include "core/tests/AircraftFixture.h"
#include "core/tests/TreeText.h"

using boost::property_tree::ptree;

namespace {
constexpr uint32_t kIcao = 0x3C6586;
constexpr uint32_t kT = 1000;

// Each test gets a fresh fixture, so the context, configuration and hand-over log start empty.
struct AircraftJsonTest : ::testing::Test, AircraftFixture {
    // An aircraft whose first appearance was before every epoch the tests use ("F" unsent).
    Aircraft fresh(uint32_t icao = kIcao) { return Aircraft(&context, icao, kT, 0); }

    // withTrack adds the TRACK points whose version is at least trackSince.
    static std::string json(Aircraft& a, uint32_t clientEpoch, uint32_t n, uint32_t now,
                            bool withTrack = false, uint32_t trackSince = 0) {
        ptree object;
        a.toJson(object, withTrack, clientEpoch, n, now, trackSince);
        return treeText(object);
    }
    static std::string chart(Aircraft& a, uint32_t since) {
        ptree report;
        a.history.chartToJson(since, report);
        return treeText(report);
    }

    // Ground known after six on-ground reports without a position, which store no point.
    static void settleOnGround(Aircraft& a) {
        // The time precedes every sample the tests add at kT, and the message carries no position.
        ModesData d = AircraftFixture::message(a.icao, kT - 10);
        d.GR = 1;
        d.set(ModesField::GR);
        for (int i = 0; i < 6; ++i) a.history.update(d, 1);
    }
    // A negative knots value leaves GS unset, which builds ground points without a speed.
    static ModesData groundAt(uint32_t icao, uint32_t t, double lat, double knots) {
        ModesData d = AircraftFixture::message(icao, t);
        // The longitude is always 4.0, which is why every track point shows 4.00000.
        AircraftFixture::position(d, lat, 4.0);
        d.GR = 1;
        d.set(ModesField::GR);
        if (knots >= 0) {
            d.GS = knots;
            d.set(ModesField::GS);
        }
        return d;
    }
    static ModesData airborneAt(uint32_t icao, uint32_t t, double lat, int32_t feet, double knots) {
        ModesData d = AircraftFixture::message(icao, t);
        AircraftFixture::position(d, lat, 4.0);
        AircraftFixture::altitude(d, feet);
        d.GR = 0;
        d.set(ModesField::GR);
        d.GS = knots;
        d.set(ModesField::GS);
        return d;
    }
};
}  // namespace

// The constructor's last argument, 3, is the first-seen version, so F appears at epoch 0 but not
// at epoch 3.
TEST_F(AircraftJsonTest, FullCopyAtEpochZeroInTheFixedOrder) {
    Aircraft a(&context, kIcao, kT, 3);
    a.squawk.set(0x7700, 3, kT);
    a.altitude.set(35000, 4, kT);
    a.speed.set(451.25f, 4, kT);
    a.vspeed.set(-1280, 4, kT);
    a.track.set(87.3f, 4, kT);
    a.onGround.set(0, 4, kT);
    a.lat.set(52.1234f, 4, kT);
    a.lon.set(4.5f, 4, kT);
    a.sourceLabel.set("rx1", 4, kT);
    a.count.set(12, 4, kT);
    a.adsb.set(1, 3, kT);
    a.signalLevel.set(200, 4, kT);
    a.lastSeen.set(kT, 4, kT);
    a.callsign.set("KLM1023", 3, kT);
    a.trackAmendment.set(-5.2f, 3, kT);
    a.countryFlag.set("Netherlands.bmp", 3, 0);
    a.modesCountry.set("Netherlands", 3, 0);
    // Floats are printed widened, so 87.3f shows as 87.300003 and -5.2f as -5.1999998, while
    // 451.25 and 4.5 print exactly. At epoch 3 the fields set with version 3 drop out: SQ, AB, CS,
    // TAM, CFL, MC and F.
    EXPECT_EQ(
        json(a, 0, 10, kT + 10),
        "{SQ:7700,A:35000,S:451.25,V:-1280,T:87.300003,G:false,LA:52.123402,LO:4.5,SID:rx1,C:12,AB:true,"
        "L:200,F:1000,Z:1000,CS:KLM1023,TAM:-5.1999998,CFL:/img/flags/Netherlands.bmp,MC:Netherlands,"
        "I:3C6586}");
    // Only what changed after the client's epoch.
    EXPECT_EQ(json(a, 3, 10, kT + 10),
              "{A:35000,S:451.25,V:-1280,T:87.300003,G:false,LA:52.123402,LO:4.5,"
              "SID:rx1,C:12,L:200,Z:1000,I:3C6586}");
}

TEST_F(AircraftJsonTest, NothingNewGivesAnEmptyObjectWithoutAddress) {
    Aircraft a = fresh();
    a.altitude.set(35000, 4, kT);
    a.callsign.set("KLM1023", 4, kT);
    EXPECT_EQ(json(a, 4, 10, kT + 5), "{}");
    EXPECT_EQ(json(a, 3, 10, kT + 5), "{A:35000,CS:KLM1023,I:3C6586}");
}

// The age must exceed 30 s. At kT + 31 staleVersion takes the current counter, 21. A client
// already at epoch 21 still gets the empty value, and only epoch 22 stops it.
TEST_F(AircraftJsonTest, TrackedValuesGoStaleAfterThirtySecondsAndAreSentEmpty) {
    Aircraft a = fresh();
    a.altitude.set(35000, 4, kT);
    a.sourceLabel.set("rx1", 4, kT);
    // 30 s: still current.
    EXPECT_EQ(json(a, 0, 20, kT + 30), "{A:35000,SID:rx1,I:3C6586}");
    EXPECT_EQ(a.altitude.staleVersion, 0u);
    // 31 s: marked stale at this counter and sent empty; the source label is simply left out.
    EXPECT_EQ(json(a, 0, 21, kT + 31), "{A:\"\",I:3C6586}");
    EXPECT_EQ(a.altitude.staleVersion, 21u);
    EXPECT_EQ(json(a, 21, 22, kT + 32), "{A:\"\",I:3C6586}");
    EXPECT_EQ(json(a, 22, 23, kT + 33), "{}");
    EXPECT_EQ(a.altitude.staleVersion, 21u);
    // A confirming message brings it back.
    a.altitude.set(35000, 24, kT + 40);
    // The new version 24 is newer than epoch 22, and the new time makes the value current again.
    EXPECT_EQ(json(a, 22, 24, kT + 40), "{A:35000,I:3C6586}");
}

// With now at 0 no age is computed, so the value is sent as it is and staleVersion stays 0.
TEST_F(AircraftJsonTest, NoFreshnessTestsAtTimeZero) {
    Aircraft a = fresh();
    a.altitude.set(35000, 4, 5);
    EXPECT_EQ(json(a, 0, 10, 0), "{A:35000,I:3C6586}");
    EXPECT_EQ(a.altitude.staleVersion, 0u);
}

// Byte entries are rendered as booleans, int entries as integers and float entries as decimals.
// The output order IAS, ACAS, SPI, TEMP differs from the order they were set in.
TEST_F(AircraftJsonTest, DetailFieldsByTheirKind) {
    Aircraft a = fresh();
    a.fieldEntry(FIELD_TEMP).setFloat(5, kT, -54.25f);
    a.fieldEntry(FIELD_ACAS).setByte(5, kT, 1);
    a.fieldEntry(FIELD_IAS).setInt(5, kT, 250);
    a.fieldEntry(FIELD_SPI).setByte(5, kT, 0);
    EXPECT_EQ(json(a, 0, 10, kT), "{IAS:250,ACAS:true,SPI:false,TEMP:-54.25,I:3C6586}");
    // Stale fields are sent empty like every tracked value.
    EXPECT_EQ(json(a, 5, 11, kT + 31), "{IAS:\"\",ACAS:\"\",SPI:\"\",TEMP:\"\",I:3C6586}");
}

// MC is emitted once. The database value shows until modesCountry is set, and then modesCountry
// wins. At epoch 5 only MC, with version 6, is newer.
TEST_F(AircraftJsonTest, DatabaseCountryAndDecodedCountryShareOneMember) {
    Aircraft a = fresh();
    a.infoFieldEntry(INFO_REGISTRATION).set("PH-BXA", 5, 0);
    a.infoFieldEntry(INFO_MODES_COUNTRY).set("Kingdom of the Netherlands", 5, 0);
    a.route.set("EHAM-KJFK", 5, 0);
    EXPECT_EQ(json(a, 0, 10, kT), "{FR:EHAM-KJFK,MC:Kingdom of the Netherlands,RG:PH-BXA,I:3C6586}");
    a.modesCountry.set("Netherlands", 6, 0);
    EXPECT_EQ(json(a, 0, 10, kT), "{FR:EHAM-KJFK,MC:Netherlands,RG:PH-BXA,I:3C6586}");
    EXPECT_EQ(json(a, 5, 10, kT), "{MC:Netherlands,I:3C6586}");
}

// At epoch 8 the first-seen version 7 is not newer, but the history's resetVersion 9 is, so FSYNC
// is sent. At epoch 0 F is sent instead. At epoch 9 neither is newer.
TEST_F(AircraftJsonTest, FirstSeenAndTrackResetByEpoch) {
    Aircraft a(&context, kIcao, kT, 7);
    a.history.resetVersion = 9;
    // A full copy never carries the resynchronisation flag.
    EXPECT_EQ(json(a, 0, 10, kT), "{F:1000,I:3C6586}");
    EXPECT_EQ(json(a, 8, 10, kT), "{FSYNC:true,I:3C6586}");
    EXPECT_EQ(json(a, 9, 10, kT), "{}");
}

// Texts are upper-case hex, padded to at least six digits for the address and four for the squawk.
// A squawk of -1 prints as its 32-bit pattern FFFFFFFF.
TEST_F(AircraftJsonTest, HexTextsOfSquawkAndAddress) {
    struct Case {
        uint32_t icao;
        int32_t squawk;
        const char* icaoText;
        const char* squawkText;
    } cases[] = {
        {0x3C6586, 0x1200, "3C6586", "1200"},
        {0x0ABCDE, 0x0123, "0ABCDE", "0123"},
        {0x000001, 0x7700, "000001", "7700"},
        // Wider than the least width, and the widest: every digit written.
        {0x1000000, 0x12345, "1000000", "12345"},
        {0xFFFFFFFF, -1, "FFFFFFFF", "FFFFFFFF"},
        {0, 0, "000000", "0000"},
    };
    for (const Case& c : cases) {
        Aircraft a = fresh(c.icao);
        a.squawk.set(c.squawk, 2, kT);
        EXPECT_EQ(json(a, 0, 2, kT), std::string("{SQ:") + c.squawkText + ",I:" + c.icaoText + "}");
        EXPECT_EQ(a.icaoText(), c.icaoText);
        EXPECT_EQ(a.squawkText(), c.squawkText);
    }
}

// None of the three flags is sent empty even an hour after kT, unlike altitude after 31 s.
TEST_F(AircraftJsonTest, RemovedAndHiddenFlagsAreSentAsBooleans) {
    Aircraft a = fresh();
    a.isHide.force(1, 30, 0);
    a.isRemove.force(1, 31, 0);
    a.isMlat.set(0, 30, kT);
    EXPECT_EQ(json(a, 29, 31, kT + 3600), "{R:true,Y:true,MLAT:false,I:3C6586}");
}

TEST_F(AircraftJsonTest, TrackPointsSinceAnEpochWithGapMarks) {
    Aircraft a = fresh();
    a.history.update(airborneAt(kIcao, kT, 52.0, 10000, 300), 2);
    a.history.update(airborneAt(kIcao, kT + 30, 52.001, 10000, 300), 5);
    ASSERT_EQ(a.history.pointCount(), 2u);
    EXPECT_EQ(json(a, 100, 100, kT + 30, true, 0),
              "{TRACK:[[52.00000,4.00000,10000],[52.00100,4.00000,10000,U]],I:3C6586}");
    // The newest point's own version sends it again.
    EXPECT_EQ(json(a, 100, 100, kT + 30, true, 5), "{TRACK:[[52.00100,4.00000,10000,U]],I:3C6586}");
    EXPECT_EQ(json(a, 100, 100, kT + 30, true, 6), "{}");
    EXPECT_EQ(json(a, 100, 100, kT + 30, false, 0), "{}");
}

// A ground point is shown in TRACK with altitude -10000 and in the chart with altitude 0. Chart
// times are in milliseconds, so kT = 1000 becomes 1000000.
TEST_F(AircraftJsonTest, GroundPointsInTrackAndChart) {
    Aircraft a = fresh();
    settleOnGround(a);
    a.history.update(groundAt(kIcao, kT, 52.0, 5), 2);
    ASSERT_EQ(a.history.pointCount(), 1u);
    ptree object;
    a.history.toJson(object, 0);
    EXPECT_EQ(treeText(object), "{TRACK:[[52.00000,4.00000,-10000]]}");
    EXPECT_EQ(chart(a, 0), "{altPoints:[[1000000,0]],speedPoints:[[1000000,5]]}");
}

// All three points are stored, and every speed point is kept, each truncated from 5.7 to 5. The
// altitude sample at kT + 3 is skipped because it lies within 5 s of the sample at kT; the one at
// kT + 6 is kept.
TEST_F(AircraftJsonTest, SlowGroundSamplesAreThinnedToOnePerFiveSeconds) {
    Aircraft a = fresh();
    settleOnGround(a);
    a.history.update(groundAt(kIcao, kT, 52.0, 5.7), 2);
    a.history.update(groundAt(kIcao, kT + 3, 52.0, 5.7), 3);
    a.history.update(groundAt(kIcao, kT + 6, 52.0, 5.7), 4);
    ASSERT_EQ(a.history.pointCount(), 3u);
    EXPECT_EQ(chart(a, 0),
              "{altPoints:[[1000000,0],[1006000,0]],"
              "speedPoints:[[1000000,5],[1003000,5],[1006000,5]]}");
}

// Without GS there are no speed points, and altitude points only 1 s apart are both kept.
TEST_F(AircraftJsonTest, GroundPointsWithoutSpeedAreAlwaysSampled) {
    Aircraft a = fresh();
    settleOnGround(a);
    a.history.update(groundAt(kIcao, kT, 52.0, -1), 2);
    a.history.update(groundAt(kIcao, kT + 1, 52.0001, -1), 3);
    ASSERT_EQ(a.history.pointCount(), 2u);
    EXPECT_EQ(chart(a, 0), "{altPoints:[[1000000,0],[1001000,0]]}");
}

// Each aircraft's second sample comes at kT + 2 or later and is not suppressed by the other
// aircraft's sample.
TEST_F(AircraftJsonTest, GroundSampleStateIsKeptPerAircraftAndAcrossRequests) {
    Aircraft first = fresh(0x100001);
    Aircraft second = fresh(0x100002);
    settleOnGround(first);
    settleOnGround(second);
    first.history.update(groundAt(first.icao, kT, 52.0, 3), 2);
    second.history.update(groundAt(second.icao, kT + 2, 52.0, 3), 2);
    EXPECT_EQ(chart(first, 0), "{altPoints:[[1000000,0]],speedPoints:[[1000000,3]]}");
    // Another aircraft's recent ground sample does not hide this one's.
    EXPECT_EQ(chart(second, 0), "{altPoints:[[1002000,0]],speedPoints:[[1002000,3]]}");
    // The same aircraft's next request continues its own thinning.
    first.history.update(groundAt(first.icao, kT + 4, 52.0, 3), 3);
    // Since version 3, only the kT + 4 sample is new; its altitude point falls within 5 s of the
    // kT sample and is left out, while its speed point remains.
    EXPECT_EQ(chart(first, 3), "{speedPoints:[[1004000,3]]}");
}

// The climbing aircraft never had a ground sample, so its chart carries no takeOff.
TEST_F(AircraftJsonTest, TakeOffOnlyAfterAGroundSample) {
    Aircraft climbing = fresh(0x100003);
    climbing.history.update(airborneAt(climbing.icao, kT, 52.0, 500, 150), 2);
    climbing.history.update(airborneAt(climbing.icao, kT + 1, 52.001, 800, 160), 3);
    EXPECT_EQ(chart(climbing, 0),
              "{altPoints:[[1000000,500],[1001000,800]],"
              "speedPoints:[[1000000,150],[1001000,160]]}");

    Aircraft departing = fresh(0x100004);
    settleOnGround(departing);
    departing.history.update(groundAt(departing.icao, kT, 52.0, 100.5), 2);
    departing.history.update(airborneAt(departing.icao, kT + 1, 52.001, 500, 150.5), 3);
    departing.history.update(airborneAt(departing.icao, kT + 2, 52.002, 900, 170.25), 4);
    departing.history.update(airborneAt(departing.icao, kT + 3, 52.003, 1200, 190), 5);
    // takeOff lies at the second airborne sample, kT + 2. It keeps the speed 170.25, while the
    // speed points truncate 100.5, 150.5 and 170.25 to 100, 150 and 170.
    EXPECT_EQ(chart(departing, 0),
              "{altPoints:[[1000000,0],[1001000,500],[1002000,900],[1003000,1200]],"
              "speedPoints:[[1000000,100],[1001000,150],[1002000,170],[1003000,190]],"
              "takeOff:{timestamp:1002000,speed:170.25}}");
}

// collect returns false when the aircraft has nothing newer than epoch 5, and only busy, with a
// callsign at version 8, is kept. appendTo adds each object as an unnamed child, which shows as an
// empty key.
TEST_F(AircraftJsonTest, BatchCollectsUnderTheLockAndBuildsLater) {
    Aircraft quiet = fresh(0x100005);
    Aircraft busy = fresh(0x100006);
    busy.callsign.set("SAS123", 8, kT);
    AircraftJsonBatch batch;
    EXPECT_FALSE(batch.collect(quiet, true, 5, 10, kT, 0));
    EXPECT_TRUE(batch.collect(busy, true, 5, 10, kT, 0));
    ASSERT_EQ(batch.size(), 1u);
    ptree flights;
    batch.appendTo(flights);
    EXPECT_EQ(treeText(flights), "{:{CS:SAS123,I:100006}}");
}
