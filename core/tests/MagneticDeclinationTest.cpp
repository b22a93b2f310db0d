/*
 * Checks magneticDeclinationGrid, indexed [lat + 90][lon + 180] and holding tenths of a degree,
 * and declinationAt, which reads it in degrees.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/aircraft/MagneticDeclination.h"

namespace {
int32_t gridAt(int lat, int lon) {
    return magneticDeclinationGrid[lat + 90][lon + 180];
}
}  // namespace

TEST(MagneticDeclinationTest, KnownPlaces) {
    struct Case {
        int lat, lon;
        int32_t tenths;
    };
    // Published reference values; the model the table comes from lies within a tenth of them.
    const Case cases[] = {
        {0, 0, -52},    {50, 0, -4},     {51, 10, 25}, {40, -75, -122}, {60, 30, 104},
        {35, 139, -72}, {-34, 18, -250}, {0, 180, 96}, {90, 0, -35},    {-90, 0, -303},
    };
    // A reference value may differ from the table by at most one tenth of a degree.
    for (const Case& c : cases)
        EXPECT_LE(std::abs(gridAt(c.lat, c.lon) - c.tenths), 1) << c.lat << "," << c.lon;
}

TEST(MagneticDeclinationTest, GridShape) {
    for (int row = 0; row < kDeclinationRows; ++row) {
        // Every row's -180 column is 0, and all values lie between -179.9 and 180.0 degrees.
        EXPECT_EQ(magneticDeclinationGrid[row][0], 0) << row;
        for (int column = 0; column < kDeclinationColumns; ++column) {
            ASSERT_GE(magneticDeclinationGrid[row][column], -1799);
            ASSERT_LE(magneticDeclinationGrid[row][column], 1800);
        }
    }
}

TEST(MagneticDeclinationTest, LookupTruncatesTowardZeroAndIsZeroOffTheGrid) {
    // 0.9 and -0.9 both truncate to 0, so both read the grid at (0, 0), which is -52 tenths.
    EXPECT_FLOAT_EQ(declinationAt(0.9f, 0.9f), -5.2f);
    EXPECT_FLOAT_EQ(declinationAt(-0.9f, -0.9f), -5.2f);
    EXPECT_FLOAT_EQ(declinationAt(51.7f, 10.2f), gridAt(51, 10) * 0.1f);
    EXPECT_EQ(declinationAt(91.0f, 0.0f), 0.0f);
    EXPECT_EQ(declinationAt(0.0f, 181.0f), 0.0f);
    // -180.5 lies off the grid and gives 0 even though the -180 column also holds 0.
    EXPECT_EQ(declinationAt(0.0f, -180.5f), 0.0f);  // the -180 column
}
