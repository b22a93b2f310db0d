/*
 * Tests how AircraftTrack thins positions into stored points and when it throws them away. A point
 * is stored for the first position, a turn, a ground move beyond a few metres or a position after
 * a gap. An impossible jump clears the whole track. positionAt builds a DF 17 position message for
 * one address and adds an altitude only when feet is nonzero, so 0 means no altitude rather than
 * zero feet. The version passed to each update is kept in any point it stores.
 */
#include <gtest/gtest.h>

#include "core/Geodesy.h"
#include "core/aircraft/AircraftTrack.h"
#include "core/tests/AircraftFixture.h"

namespace {
ModesData positionAt(uint32_t t, double lat, double lon, int32_t feet) {
    ModesData d = AircraftFixture::message(0x4CA123, t);
    AircraftFixture::position(d, lat, lon);
    if (feet != 0) AircraftFixture::altitude(d, feet);
    return d;
}
}  // namespace

TEST(AircraftTrackTest, FirstPositionStoresAPointAndSmallMovesDoNot) {
    AircraftTrack track;
    track.update(positionAt(1000, 52.0, 4.0, 10000), 1);
    ASSERT_EQ(track.pointCount(), 1u);
    EXPECT_EQ(track.point(0).altitude, 10000.0f);
    EXPECT_EQ(track.point(0).version, 1u);
    EXPECT_FALSE(track.point(0).afterGap);
    // About 20 m further, same altitude, no track or speed.
    track.update(positionAt(1003, 52.00018, 4.0, 10000), 2);
    EXPECT_EQ(track.pointCount(), 1u);
}

TEST(AircraftTrackTest, ImpossibleJumpResetsTheTrack) {
    AircraftTrack track;
    track.update(positionAt(1000, 52.0, 4.0, 10000), 1);
    ASSERT_EQ(track.pointCount(), 1u);
    // 0.054 degrees of latitude is about 6 km in one second. The track is emptied, and
    // resetVersion records the version of the update that caused it.
    track.update(positionAt(1001, 52.054, 4.0, 10000), 7);  // 6 km in one second
    EXPECT_EQ(track.pointCount(), 0u);
    EXPECT_EQ(track.resetVersion, 7u);
    EXPECT_FALSE(track.has(AircraftTrack::HAS_POSITION));
    // The next position starts afresh.
    track.update(positionAt(1002, 52.055, 4.0, 10000), 8);
    EXPECT_EQ(track.pointCount(), 1u);
}

TEST(AircraftTrackTest, GroundPointsForEveryMoveBeyondFiveMetres) {
    AircraftTrack track;
    ModesData d = positionAt(1000, 52.0, 4.0, 0);
    // The same ground report is fed six times, so the track knows the aircraft is on the ground
    // before it moves.
    for (int i = 0; i < 6; ++i) {
        d.GR = 1;
        d.set(ModesField::GR);
        track.update(d, 1);
    }
    ASSERT_TRUE(track.onGroundKnown());
    const std::size_t before = track.pointCount();
    ModesData move = positionAt(1010, 52.0001, 4.0, 0);  // about 11 m
    move.GR = 1;
    move.set(ModesField::GR);
    track.update(move, 2);
    ASSERT_EQ(track.pointCount(), before + 1);
    // Ground points take kGroundAltitude instead of the reported altitude.
    EXPECT_EQ(track.point(track.pointCount() - 1).altitude, kGroundAltitude);
}

TEST(AircraftTrackTest, TurnsAndGapsStorePoints) {
    AircraftTrack track;
    ModesData d = positionAt(1000, 52.0, 4.0, 30000);
    d.TT = 90;
    d.set(ModesField::TT);
    track.update(d, 1);
    ASSERT_EQ(track.pointCount(), 1u);
    d.TIMESTAMP = 1002;
    d.TT = 92;  // 2 degrees: no point
    track.update(d, 2);
    EXPECT_EQ(track.pointCount(), 1u);
    d.TIMESTAMP = 1004;
    d.TT = 95;  // 5 degrees from the stored one
    track.update(d, 3);
    EXPECT_EQ(track.pointCount(), 2u);
    // The position is unchanged, but 26 s after the last update the point is stored and flagged
    // afterGap.
    d.TIMESTAMP = 1030;  // 26 s without a position
    track.update(d, 4);
    ASSERT_EQ(track.pointCount(), 3u);
    EXPECT_TRUE(track.point(2).afterGap);
}

TEST(AircraftTrackTest, ComputedTrackFromMovement) {
    AircraftTrack track;
    track.update(positionAt(1000, 52.0, 4.0, 30000), 1);
    track.update(positionAt(1010, 52.0, 4.01, 30000), 2);  // about 690 m due east
    EXPECT_TRUE(track.hasTrack());
    // Computed from the two positions alone, since neither message carried a track.
    EXPECT_NEAR(track.curTrack, 90.0f, 0.1f);
    EXPECT_EQ(track.pointCount(), 2u);
}

TEST(AircraftTrackTest, KeepsAtMostTheNewestPoints) {
    AircraftTrack track;
    ModesData d = positionAt(1000, 52.0, 4.0, 0);
    // Updates 30 s apart each store a point after a gap. The 10 oldest are dropped, so the first
    // kept point has version 11.
    for (std::size_t i = 0; i < kMaxTrackPoints + 10; ++i) {
        d.TIMESTAMP = 1000 + static_cast<uint32_t>(i) * 30;  // each after a gap
        track.update(d, static_cast<uint32_t>(i + 1));
    }
    ASSERT_EQ(track.pointCount(), kMaxTrackPoints);
    EXPECT_EQ(track.point(0).version, 11u);
    EXPECT_EQ(track.point(kMaxTrackPoints - 1).version, kMaxTrackPoints + 10);
}
