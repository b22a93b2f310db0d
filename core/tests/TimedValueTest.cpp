/*
 * Checks when a timed cell reports a change, and how its version, stamp and stale version move,
 * and how float, int, byte and string fields compare. It also checks when a stamp counts as fresh
 * and how moving averages accept, reject and average samples. TimedValue::set takes value, version
 * and stamp; FieldValue setters take version, stamp and value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/aircraft/MovingAverage.h"
#include "core/aircraft/TimedValue.h"

TEST(TimedValueTest, EqualValueMovesOnlyTheStamp) {
    TimedValue<int32_t> cell;
    EXPECT_TRUE(cell.set(7, 3, 100));
    // Same value: set() reports no change and keeps version 3, but moves the stamp to 105.
    EXPECT_FALSE(cell.set(7, 4, 105));
    EXPECT_EQ(cell.version, 3u);
    EXPECT_EQ(cell.stamp, 105u);
    EXPECT_TRUE(cell.set(8, 5, 106));
    EXPECT_EQ(cell.version, 5u);
}

TEST(TimedValueTest, EqualValueWhileStaleBumpsTheVersion) {
    TimedValue<float> cell;
    cell.set(1.5f, 3, 100);
    cell.staleVersion = 9;
    // A nonzero staleVersion turns an equal value into a change, and the set clears it.
    EXPECT_TRUE(cell.set(1.5f, 10, 140));
    EXPECT_EQ(cell.version, 10u);
    EXPECT_EQ(cell.staleVersion, 0u);
}

TEST(TimedValueTest, FirstSetOfZeroCounts) {
    TimedValue<uint8_t> cell;
    // An unset cell differs from any value, even the type's zero.
    EXPECT_TRUE(cell.set(0, 1, 50));
    EXPECT_TRUE(cell.isSet());
}

TEST(TimedValueTest, NanNeverDiffers) {
    TimedValue<float> cell;
    cell.set(2.0f, 1, 10);
    // Every comparison with NaN is false, so NaN never counts as different and the old value
    // stays.
    EXPECT_FALSE(cell.set(std::numeric_limits<float>::quiet_NaN(), 2, 11));
    EXPECT_EQ(cell.value, 2.0f);
}

TEST(TimedValueTest, FieldFloatsDifferBeyondOneEpsilon) {
    FieldValue f(FieldValue::FLOAT);
    f.setFloat(1, 10, 100.0f);
    // 100 and 100.00001 differ by about 1e-5, under 1.19e-7 times 100, so there is no change; from
    // 0, a difference of 1e-30 exceeds 1.19e-7 times 1e-30 and counts.
    EXPECT_FALSE(f.setFloat(2, 11, 100.00001f));
    EXPECT_EQ(f.version, 1u);
    FieldValue z(FieldValue::FLOAT);
    z.setFloat(1, 10, 0.0f);
    EXPECT_TRUE(z.setFloat(2, 11, 1e-30f));
    EXPECT_EQ(z.version, 2u);
}

TEST(TimedValueTest, FieldFloatsCompareAsTheLibraryMaximumSays) {
    // The change test against std::fmax for pairs of every kind: zeros, NaN, infinities, tiny values.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {0.0f,   -0.0f,       1e-40f, 1.0f, -1.0f, 1.0000001f,
                            360.0f, -359.99997f, inf,    -inf, nan};
    for (float old : values) {
        for (float incoming : values) {
            FieldValue f(FieldValue::FLOAT);
            f.setFloat(1, 10, old);
            const bool expected =
                std::fabs(incoming - old) > 1.1920929e-7f * std::fmax(std::fabs(incoming), std::fabs(old));
            EXPECT_EQ(f.setFloat(2, 11, incoming), expected) << old << " then " << incoming;
        }
    }
}

TEST(TimedValueTest, FieldIntsAndBytesCompareExactly) {
    FieldValue i(FieldValue::INT);
    EXPECT_TRUE(i.setInt(1, 10, 5));
    EXPECT_FALSE(i.setInt(2, 11, 5));
    EXPECT_TRUE(i.setInt(3, 12, 6));
    FieldValue b(FieldValue::BYTE);
    EXPECT_TRUE(b.setByte(1, 10, 0));
    // A first set of byte 0 counts; the same 0 again, even at the same stamp, does not.
    EXPECT_FALSE(b.setByte(2, 10, 0));
}

TEST(TimedValueTest, StringsCompareLengthAndBytes) {
    TimedString s;
    EXPECT_TRUE(s.set("BAW123", 1, 10));
    EXPECT_FALSE(s.set("BAW123", 2, 11));
    // BAW12 differs from BAW123 in length, so it is a change.
    EXPECT_TRUE(s.set("BAW12", 3, 12));
    EXPECT_EQ(s.value, "BAW12");
    s.staleVersion = 4;
    EXPECT_TRUE(s.set("BAW12", 5, 13));
    EXPECT_EQ(s.staleVersion, 0u);
}

TEST(TimedValueTest, FreshnessRules) {
    struct Case {
        uint32_t stamp, now;
        bool fresh;
    };
    const Case cases[] = {
        {1000, 0, true},                           // no clock: always fresh
        {0, 0, true},        {1000, 1030, true},   // 30 s is the limit
        {1000, 1031, false}, {1001, 1000, false},  // a stamp in the future is not fresh
    };
    for (const Case& c : cases) {
        TimedValue<int32_t> cell;
        cell.set(1, 1, c.stamp);
        EXPECT_EQ(cell.isFresh(c.now), c.fresh) << c.stamp << " at " << c.now;
    }
}

TEST(MovingAverageTest, WarmupAcceptsAnythingThenOutliersAreRejectedButAveraged) {
    // The argument is the outlier threshold; these first ten samples are all accepted, however far
    // apart.
    MovingAverageInt avg(10);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(avg.add(i % 2 ? 1000 : -1000));
    MovingAverageInt calm(10);
    for (int i = 0; i < 10; ++i) calm.add(0);
    EXPECT_DOUBLE_EQ(calm.average, 0.0);
    // 100 against an average of 0 is past the threshold of 10, so it is rejected and lastAccepted
    // stays 0.
    EXPECT_FALSE(calm.add(100));
    EXPECT_EQ(calm.lastAccepted, 0);
    EXPECT_GT(calm.average, 0.0);  // the rejected sample still moves the average
    EXPECT_TRUE(calm.add(5));
    EXPECT_EQ(calm.lastAccepted, 5);
}

TEST(MovingAverageTest, AverageOfPartialAndFullRing) {
    MovingAverageDouble avg(10.0);
    avg.add(2.0);
    avg.add(4.0);
    EXPECT_DOUBLE_EQ(avg.average, 3.0);
    MovingAverageDouble full(1000.0);
    for (int i = 0; i < 10; ++i) full.add(10.0);
    EXPECT_EQ(full.size(), 10u);
    full.add(21.0);  // fills the ring: average += (21 - oldest 10) / 10
    EXPECT_EQ(full.size(), kAverageCapacity);
    EXPECT_DOUBLE_EQ(full.average, 11.1);
    full.add(10.0);  // overwrites the oldest; the new oldest is 10
    EXPECT_EQ(full.size(), kAverageCapacity);
    EXPECT_DOUBLE_EQ(full.average, 11.1);
}

TEST(MovingAverageTest, IntegerPreviousAverageIsTruncated) {
    MovingAverageInt avg(10);
    for (int i = 0; i < 9; ++i) avg.add(0);
    avg.add(19);  // average 1.9, truncated to 1 for the outlier test
    // 11 - 1 = 10 is within the threshold and accepted.
    EXPECT_TRUE(avg.add(11));
    // 14 - 3 = 11 exceeds 10, so it is rejected.
    EXPECT_FALSE(avg.add(14));  // average now 3.0
}
