/*
 * Exercises Aircraft::update with messages built by AircraftFixture, then checks the cells it sets
 * and the commands it queues: counts and signal level, country texts, distance and azimuth, flight
 * counters, derived temperature, wind and corrected heading. Every apply call raises version
 * before calling update, so each message carries a newer version than the one before. Tests that
 * compare a cell's version or staleVersion with version depend on this. at(dt, df, tc) builds a
 * message for kIcao dt seconds after kT, DF 17 type code 11 unless told otherwise.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/CoverageEstimator.h"
#include "core/aircraft/Aircraft.h"
#include "core/aircraft/MagneticDeclination.h"
#include "core/tests/AircraftFixture.h"

namespace {
constexpr uint32_t kIcao = 0x4CA123;  // Ireland
constexpr uint32_t kT = 1500000000;

class AircraftTest : public ::testing::Test, public AircraftFixture {
  protected:
    // Built at version 1, so the first apply passes version 2.
    Aircraft aircraft{&context, kIcao, kT, 1};
    Message msg;
    uint32_t version = 1;

    // Pre-increment: the version handed to update is always greater than any earlier one.
    void apply(const ModesData& d) { aircraft.update(msg, d, ++version); }
    ModesData at(uint32_t dt, int df = 17, int tc = 11) { return message(kIcao, kT + dt, df, tc); }
};
}  // namespace

TEST_F(AircraftTest, FirstMessageSetsEverMessageCellsAndDeclinationAtZeroZero) {
    msg.signal = 100;
    apply(at(0));
    EXPECT_EQ(aircraft.count.value, 1);
    EXPECT_EQ(aircraft.lastSeen.value, kT);
    EXPECT_EQ(aircraft.signalLevel.value, 100);
    EXPECT_EQ(aircraft.adsb.value, 1);
    EXPECT_FLOAT_EQ(aircraft.trackAmendment.value, -5.2f);
    EXPECT_EQ(aircraft.countryFlag.value, "Ireland.bmp");
    // The text cells carry stamp 0, unlike position cells, whose stamp is the message timestamp.
    EXPECT_EQ(aircraft.countryFlag.stamp, 0u);
    EXPECT_EQ(aircraft.modesCountry.value, "Ireland");
    EXPECT_EQ(aircraft.flight.NumADSBMsgRec, 1u);
    EXPECT_EQ(aircraft.flight.NumPosMsgRec, 1u);
    EXPECT_EQ(aircraft.flight.NumAirPosMsgRec, 1u);
    msg.signal = 50;
    apply(at(1));
    // (100 + 50) / 2 = 75: the second reading is averaged with the first rather than replacing it.
    EXPECT_EQ(aircraft.signalLevel.value, 75);
    EXPECT_EQ(aircraft.count.value, 2);
}

TEST_F(AircraftTest, DatabaseCountryTakesPrecedence) {
    // Set before any message arrives; the country the block gives must not overwrite it.
    aircraft.infoFieldEntry(INFO_MODES_COUNTRY).set("Eire", 1, 0);
    apply(at(0));
    EXPECT_EQ(aircraft.modesCountry.value, "Eire");
}

TEST_F(AircraftTest, BlockTextsAreConfirmedAndComeBackAfterStalenessOrTheDatabase) {
    apply(at(0));
    const uint32_t first = version;
    EXPECT_EQ(aircraft.modesCountry.value, "Ireland");
    EXPECT_EQ(aircraft.countryFlag.value, "Ireland.bmp");
    apply(at(1));
    // An unchanged text is not set again, so its version stays at the first message's.
    EXPECT_EQ(aircraft.modesCountry.version, first);
    EXPECT_EQ(aircraft.countryFlag.version, first);
    EXPECT_EQ(aircraft.countryFlag.stamp, 0u);

    // A reader found them stale: the next message sets them again.
    aircraft.modesCountry.staleVersion = version;
    aircraft.countryFlag.staleVersion = version;
    // With staleVersion marked, this update sets both texts again at the new version and clears
    // staleVersion to 0.
    apply(at(2));
    EXPECT_EQ(aircraft.modesCountry.version, version);
    EXPECT_EQ(aircraft.modesCountry.staleVersion, 0u);
    EXPECT_EQ(aircraft.countryFlag.version, version);

    // The database's country replaces the block's; after the expiry reset the block's is back.
    aircraft.infoFieldEntry(INFO_MODES_COUNTRY).set("Eire", version, 0);
    apply(at(3));
    EXPECT_EQ(aircraft.modesCountry.value, "Eire");
    // After the reset the database's country no longer wins, so the next message restores the
    // block's text at its own version.
    aircraft.resetAfterExpiry();
    apply(at(4));
    EXPECT_EQ(aircraft.modesCountry.value, "Ireland");
    EXPECT_EQ(aircraft.modesCountry.version, version);
}

TEST_F(AircraftTest, MessageWithoutPositionKeepsPositionValues) {
    // The aircraft is put one degree of latitude north of this point, about 60 nautical miles away
    // at azimuth 0.
    configuration.referencePointGiven = true;
    configuration.referenceLat = 52.0f;
    configuration.referenceLon = 4.0f;
    ModesData d = at(0);
    position(d, 53.0, 4.0);
    apply(d);
    const uint32_t latVersion = aircraft.lat.version;
    EXPECT_NEAR(aircraft.distance.value, 60.0f, 0.2f);  // nautical miles
    EXPECT_NEAR(aircraft.azimuth.value, 0.0f, 0.01f);
    // Type code 19 carries no position: lat keeps its version and the kT stamp, and only the
    // velocity counter rises.
    apply(at(5, 17, 19));
    EXPECT_EQ(aircraft.lat.version, latVersion);
    EXPECT_EQ(aircraft.lat.stamp, kT);
    EXPECT_EQ(aircraft.flight.NumAirVelMsgRec, 1u);
    EXPECT_EQ(aircraft.flight.NumPosMsgRec, 1u);
}

TEST_F(AircraftTest, DistanceFromReferencePointBeforeReceiverAndNeitherWithout) {
    ModesData d = at(0);
    position(d, 53.0, 4.0);
    apply(d);
    // With neither a receiver fix nor a reference point there is nothing to measure from.
    EXPECT_FALSE(aircraft.distance.isSet());
    EXPECT_FALSE(aircraft.azimuth.isSet());

    // Receiver one degree of longitude west of the aircraft: 111.3 km × cos 53° ≈ 67 km. The
    // azimuth is slightly under 90 because the great-circle path bends.
    fixPosition(53.0, 3.0);
    configuration.metric = true;
    // The same data is sent again with a later timestamp for each new setting.
    d.TIMESTAMP = kT + 1;
    apply(d);
    EXPECT_NEAR(aircraft.distance.value, 66.9f, 0.2f);  // km east of the receiver
    EXPECT_NEAR(aircraft.azimuth.value, 89.6f, 0.1f);

    // A reference point equal to the aircraft's position gives distance 0 even though a receiver
    // fix is also set, so the reference point comes first.
    configuration.referencePointGiven = true;
    configuration.referenceLat = 53.0f;
    configuration.referenceLon = 4.0f;
    d.TIMESTAMP = kT + 2;
    apply(d);
    EXPECT_NEAR(aircraft.distance.value, 0.0f, 0.001f);
}

TEST_F(AircraftTest, CallsignChangeQueuesOneRouteLookup) {
    ModesData d = at(0, 17, 4);
    d.CALLSIGN = "EIN123";
    d.set(ModesField::CALLSIGN);
    apply(d);
    d.TIMESTAMP = kT + 1;
    // The same callsign again queues nothing more.
    apply(d);
    auto commands = takeCommands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0]->kind(), HandedOver::ROUTE_LOOKUP);
    EXPECT_EQ(commands[0]->flight, "EIN123");
    EXPECT_EQ(commands[0]->icao, static_cast<int32_t>(kIcao));
    d.CALLSIGN = "EIN124";
    apply(d);
    EXPECT_EQ(takeCommands().size(), 1u);
    EXPECT_EQ(aircraft.flight.Callsign.value, "EIN124");
    // Three identification messages, one per apply.
    EXPECT_EQ(aircraft.flight.NumIDMsgRec, 3u);
}

TEST_F(AircraftTest, OnGroundChangeZeroesVerticalRate) {
    ModesData airborne = at(0, 17, 11);
    airborne.GR = 0;
    airborne.set(ModesField::GR);
    apply(airborne);
    ModesData d = at(1, 17, 19);
    // Vertical rate reported while airborne is stored as is.
    d.VR = -1200;
    d.set(ModesField::VR);
    d.GR = 0;
    d.set(ModesField::GR);
    apply(d);
    EXPECT_EQ(aircraft.vspeed.value, -1200.0f);
    // Type code 6 with GR 1: a surface message that turns on-ground from 0 to 1. The change zeroes
    // vspeed and is counted as a surface position.
    ModesData landed = at(2, 17, 6);
    landed.GR = 1;
    landed.set(ModesField::GR);
    apply(landed);
    EXPECT_EQ(aircraft.vspeed.value, 0.0f);
    EXPECT_EQ(aircraft.flight.FirstIsOnGround.value, 0);
    EXPECT_EQ(aircraft.flight.LastIsOnGround.value, 1);
    EXPECT_EQ(aircraft.flight.NumSurPosMsgRec, 1u);
}

TEST_F(AircraftTest, MlatFlagClearsSixtySecondsAfterTheLastResult) {
    ModesData mlat = at(0, 18, 11);
    mlat.CF = 2;
    mlat.set(ModesField::CF);
    apply(mlat);
    EXPECT_EQ(aircraft.isMlat.value, 1);
    EXPECT_FALSE(aircraft.adsb.isSet());
    // DF 11 replies 60 and 61 seconds after the DF 18 result. The flag still holds at exactly 60
    // and is cleared at 61.
    apply(at(60, 11, 0));
    EXPECT_EQ(aircraft.isMlat.value, 1);
    apply(at(61, 11, 0));
    EXPECT_EQ(aircraft.isMlat.value, 0);
    EXPECT_EQ(aircraft.flight.NumModeSMsgRec, 2u);
    EXPECT_EQ(aircraft.flight.NumAirCallRepMsgRec, 2u);
}

TEST_F(AircraftTest, AlertFlagsStayRaisedForTheFlight) {
    ModesData d = at(0, 4, 0);
    d.ALRT = 1;
    d.set(ModesField::ALRT);
    apply(d);
    // Only the alert bit changes; the later timestamp makes this a second DF 4 message, counted as
    // such.
    d.ALRT = 0;
    d.TIMESTAMP = kT + 1;
    apply(d);
    EXPECT_TRUE(aircraft.flight.HadAlert.valid);
    // HadAlert keeps its 1 after ALRT drops to 0; HadSpi was never raised, so it stays invalid.
    EXPECT_EQ(aircraft.flight.HadAlert.value, 1);
    EXPECT_FALSE(aircraft.flight.HadSpi.valid);
    EXPECT_EQ(aircraft.flight.NumSurAltMsgRec, 2u);
}

TEST_F(AircraftTest, TemperatureFromTrueAirspeedAndMach) {
    ModesData d = at(0, 20, 0);
    // TAS 450 kt at Mach 0.780 gives a sound speed of 450 / 0.78 ≈ 577 kt. Then T = 288.15 K ×
    // (577 / 661.5)² ≈ 219 K ≈ −54 °C.
    d.TAS = 450;
    d.set(ModesField::TAS);
    d.MACH = 780;
    d.set(ModesField::MACH);
    apply(d);
    ASSERT_NE(aircraft.field(FIELD_TEMP), nullptr);
    EXPECT_NEAR(aircraft.field(FIELD_TEMP)->value.f, -54.0f, 0.1f);
    EXPECT_EQ(aircraft.field(FIELD_TAS)->value.i, 450);

    // A fresh aircraft, so no temperature from the first case can remain.
    Aircraft slow(&context, kIcao, kT, 1);
    d.TAS = 200;
    d.MACH = 300;  // +19.4 degrees: implausible at altitude
    slow.update(msg, d, 2);
    EXPECT_EQ(slow.field(FIELD_TEMP), nullptr);
}

TEST_F(AircraftTest, WindFromHeadingTrackAndSpeeds) {
    ModesData d = at(0, 20, 0);
    // Heading and track both 90: the wind is along the track, tailwind when GS exceeds TAS. 450 −
    // 400 gives 50 kt from 270.
    d.HDG = 90;
    d.set(ModesField::HDG);
    d.HRD = 0;  // true north: no declination
    d.set(ModesField::HRD);
    d.TAS = 400;
    d.set(ModesField::TAS);
    d.TT = 90;
    d.set(ModesField::TT);
    d.GS = 450;
    d.set(ModesField::GS);
    apply(d);
    ASSERT_NE(aircraft.field(FIELD_WS), nullptr);
    EXPECT_EQ(aircraft.field(FIELD_WS)->value.i, 50);
    EXPECT_EQ(aircraft.field(FIELD_WD)->value.i, 270);
    EXPECT_EQ(aircraft.field(FIELD_HDG)->value.f, 90.0f);

    // The same inputs again give the same wind; a new ground speed gives a new one.
    apply(d);
    EXPECT_EQ(aircraft.field(FIELD_WS)->value.i, 50);
    EXPECT_EQ(aircraft.field(FIELD_WD)->value.i, 270);
    // 380 against 400 kt TAS is a 20 kt headwind, so the direction flips to 90.
    d.GS = 380;
    apply(d);
    EXPECT_EQ(aircraft.field(FIELD_WS)->value.i, 20);
    EXPECT_EQ(aircraft.field(FIELD_WD)->value.i, 90);
    // Back to a ground speed with no plausible wind (none at all): the last wind stays.
    d.GS = 400;
    apply(d);
    EXPECT_EQ(aircraft.field(FIELD_WS)->value.i, 20);
}

TEST_F(AircraftTest, HeadingGetsDeclinationUnlessTrueNorth) {
    ModesData pos = at(0, 17, 11);
    position(pos, 60.0, 30.0);
    apply(pos);
    // The test depends on a declination above 10 degrees at this position, so the wrap case
    // crosses 360.
    const float declination = declinationAt(60.0f, 30.0f);
    ASSERT_GT(declination, 10.0f);

    ModesData h = at(1, 20, 0);
    h.HDG = 100;
    h.set(ModesField::HDG);
    apply(h);
    // The heading is magnetic unless HRD says otherwise, so the declination at the last position
    // is added.
    EXPECT_NEAR(aircraft.field(FIELD_HDG)->value.f, 100.0f + declination, 1e-4);

    // A separate aircraft gets the same position, then a heading flagged true north, which must
    // stay uncorrected.
    Aircraft other(&context, kIcao, kT, 1);
    other.update(msg, pos, 2);
    h.HRD = 0;
    h.set(ModesField::HRD);
    other.update(msg, h, 3);
    EXPECT_EQ(other.field(FIELD_HDG)->value.f, 100.0f);

    Aircraft wraps(&context, kIcao, kT, 1);
    wraps.update(msg, pos, 2);
    // With HRD unset the correction applies again, and 355 plus the declination passes 360.
    h.unset(ModesField::HRD);
    h.HDG = 355.0;  // 355 + 10.5 wraps past north
    wraps.update(msg, h, 3);
    EXPECT_NEAR(wraps.field(FIELD_HDG)->value.f, 355.0f + declination - 360.0f, 1e-4);
}

TEST_F(AircraftTest, NegativeCorrectedHeadingWraps) {
    ModesData pos = at(0, 17, 11);
    // A negative declination here makes 9 plus it fall below 0, so 360 is added.
    position(pos, 40.5, -75.5);  // about -12 degrees
    apply(pos);
    ModesData h = at(1, 20, 0);
    h.HDG = 9.0;
    h.set(ModesField::HDG);
    apply(h);
    EXPECT_NEAR(aircraft.field(FIELD_HDG)->value.f, 9.0f + declinationAt(40.5f, -75.5f) + 360.0f, 1e-4);
}

TEST_F(AircraftTest, DetailFieldsTakeTheTableTypes) {
    ModesData d = at(0, 20, 0);
    d.RA = 12.5;
    d.set(ModesField::RA);
    d.SSC = 3;
    d.set(ModesField::SSC);
    d.II = 17;
    d.set(ModesField::II);
    apply(d);
    // Each detail field takes the type its table entry gives, not the type of the ModesData
    // member.
    EXPECT_EQ(aircraft.field(FIELD_RA)->type, FieldValue::FLOAT);
    EXPECT_EQ(aircraft.field(FIELD_RA)->value.f, 12.5f);
    EXPECT_EQ(aircraft.field(FIELD_SSC)->type, FieldValue::BYTE);
    EXPECT_EQ(aircraft.field(FIELD_SSC)->value.b, 3);
    // II is stored under FIELD_IIS.
    EXPECT_EQ(aircraft.field(FIELD_IIS)->value.i, 17);
    // No CAT was received, so no field exists.
    EXPECT_EQ(aircraft.field(FIELD_CAT), nullptr);
    EXPECT_EQ(fieldMnemonic(FIELD_IIS), "IIS");
    EXPECT_EQ(fieldMnemonic(FIELD_TCASR), "TCASR");
    // A number past the table yields an empty mnemonic, for both tables.
    EXPECT_EQ(fieldMnemonic(57), "");
    EXPECT_EQ(infoFieldMnemonic(INFO_SILHOUETTE_URL), "SURL");
    EXPECT_EQ(infoFieldMnemonic(57), "");
}

TEST_F(AircraftTest, ReturnAfterExpiryStartsANewAppearance) {
    apply(at(0));
    // Marks the aircraft as removed, as expiry would.
    aircraft.isRemove.force(1, 5, 0);
    // Drops whatever the first message queued, so only the return's commands are counted.
    takeCommands();
    apply(at(4000));
    // Returning 4000 s later starts over: firstSeen moves to the new message, the removal mark
    // clears and a fresh aircraft lookup is queued.
    EXPECT_EQ(aircraft.firstSeen, kT + 4000);
    EXPECT_EQ(aircraft.isRemove.value, 0);
    auto commands = takeCommands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0]->kind(), HandedOver::AIRCRAFT_LOOKUP);
}
