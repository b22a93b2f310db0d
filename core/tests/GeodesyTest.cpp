#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "core/Geodesy.h"

namespace {

constexpr double kRadius = 6372795.0;

TEST(GeodesyTest, DistanceValues) {
    struct Case {
        double lat1, lon1, lat2, lon2, meters, tolerance;
    };
    const Case cases[] = {
        {52.0, 4.0, 52.0, 4.0, 0.0, 1e-9},         // same point
        {0, 0, 0, 1, kRadius * M_PI / 180, 1e-6},  // one degree of the equator
        {0, 0, 90, 0, kRadius * M_PI / 2, 1e-3},   // equator to pole
        {0, 0, 0, 180, kRadius * M_PI, 1e-3},      // antipodes
        {10, 179.5, 10, -179.5, kRadius * M_PI / 180 * std::cos(10 * M_PI / 180),
         5.0},                                               // across the date line
        {36.12, -86.67, 33.94, -118.40, 2887257.685, 0.01},  // Nashville to Los Angeles
        {-33.94, 151.18, -37.67, 144.84, 705600, 1500},      // Sydney to Melbourne, about 706 km
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(distanceMeters(c.lat1, c.lon1, c.lat2, c.lon2), c.meters, c.tolerance)
            << c.lat1 << "," << c.lon1 << " -> " << c.lat2 << "," << c.lon2;
        EXPECT_NEAR(distanceMeters(c.lat2, c.lon2, c.lat1, c.lon1), c.meters, c.tolerance);  // symmetric
    }
}

TEST(GeodesyTest, BearingValues) {
    struct Case {
        double lat1, lon1, lat2, lon2, degrees;
    };
    const Case cases[] = {
        {10, 20, 11, 20, 0},        // north
        {10, 20, 9, 20, 180},       // due south
        {0, 20, 0, 21, 90},         // east along the equator
        {0, 20, 0, 19, 270},        // due west
        {-40, -70, -41, -70, 180},  // south in the south-western quadrant
        {0, 179.5, 0, -179.5, 90},  // east across the date line
        {0, 0, 1, 1, 44.995636},    // north-east
    };
    for (const Case& c : cases) {
        const double b = bearingDeg(c.lat1, c.lon1, c.lat2, c.lon2);
        EXPECT_NEAR(b, c.degrees, 0.01) << c.lat1 << "," << c.lon1 << " -> " << c.lat2 << "," << c.lon2;
        EXPECT_GE(b, 0.0);
        EXPECT_LT(b, 360.0);
    }
}

TEST(GeodesyTest, BearingStaysBelow360ForTinyWestwardOffsets) {
    const double b = bearingDeg(0, 0, 1, -1e-15);
    EXPECT_GE(b, 0.0);
    EXPECT_LT(b, 360.0);
}

}  // namespace

TEST(GeodesyTest, BoundsHoldTheDistanceBetweenThem) {
    std::mt19937 random(99);
    std::uniform_real_distribution<double> latitude(-90, 90), longitude(-180, 180), step(-0.05, 0.05);
    for (int i = 0; i < 200000; ++i) {
        const double lat1 = latitude(random), lon1 = longitude(random);
        // Near pairs as a track sees them, and far ones across the globe.
        const bool near = i % 2 == 0;
        const double lat2 = near ? std::clamp(lat1 + step(random), -90.0, 90.0) : latitude(random);
        const double lon2 = near ? lon1 + step(random) : longitude(random);
        const double d = distanceMeters(lat1, lon1, lat2, lon2);
        ASSERT_LE(d, distanceUpperBoundMeters(lat1, lon1, lat2, lon2))
            << lat1 << "," << lon1 << " " << lat2 << "," << lon2;
        ASSERT_GE(d, distanceLowerBoundMeters(lat1, lon1, lat2, lon2))
            << lat1 << "," << lon1 << " " << lat2 << "," << lon2;
    }
    EXPECT_EQ(distanceUpperBoundMeters(51.5, -0.4, 51.5, -0.4), 0.0);
    EXPECT_EQ(distanceLowerBoundMeters(51.5, -0.4, 51.5, -0.4), 0.0);
    // Across the date line the short way counts; not-a-number makes no claim.
    EXPECT_GE(distanceMeters(0, 179.9, 0, -179.9), distanceLowerBoundMeters(0, 179.9, 0, -179.9));
    EXPECT_GT(distanceLowerBoundMeters(0, 179.9, 0, -179.9), 10000.0);
    EXPECT_EQ(distanceLowerBoundMeters(NAN, 0, 0, 0), 0.0);
    // A move of a few metres east at mid latitudes is seen as more than one metre.
    EXPECT_GT(distanceLowerBoundMeters(52.0, 4.5, 52.0, 4.50005), 1.0);
    // Along a meridian the bound is the distance, with its small room; along a parallel it is close.
    EXPECT_NEAR(distanceUpperBoundMeters(10, 20, 11, 20) / distanceMeters(10, 20, 11, 20), 1.0, 1e-4);
    EXPECT_LT(distanceUpperBoundMeters(52.3, 4.0, 52.3, 4.01) / distanceMeters(52.3, 4.0, 52.3, 4.01), 1.003);
    EXPECT_GT(distanceLowerBoundMeters(52.3, 4.0, 52.3, 4.01) / distanceMeters(52.3, 4.0, 52.3, 4.01), 0.997);
}

TEST(GeodesyTest, BoundsHoldForTinyAndDiagonalMoves) {
    // Moves from millimetres to a few hundred metres in every direction, where a track compares
    // distances with its thresholds, and a diagonal one whose bounds stay close to it.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> latitude(-89.9, 89.9), longitude(-180, 180), angle(0, 2 * M_PI);
    const double sizes[] = {1e-9, 1e-7, 1e-5, 1e-4, 2e-3, 5e-3};
    for (int i = 0; i < 100000; ++i) {
        const double lat1 = latitude(random), lon1 = longitude(random), a = angle(random);
        const double size = sizes[i % 6];
        const double lat2 = lat1 + size * std::cos(a), lon2 = lon1 + size * std::sin(a);
        const double d = distanceMeters(lat1, lon1, lat2, lon2);
        ASSERT_LE(d, distanceUpperBoundMeters(lat1, lon1, lat2, lon2))
            << lat1 << "," << lon1 << " " << lat2 << "," << lon2;
        ASSERT_GE(d, distanceLowerBoundMeters(lat1, lon1, lat2, lon2))
            << lat1 << "," << lon1 << " " << lat2 << "," << lon2;
    }
    const double d = distanceMeters(48.1, 11.5, 48.102, 11.503);
    EXPECT_LT(distanceUpperBoundMeters(48.1, 11.5, 48.102, 11.503), d * 1.003);
    EXPECT_GT(distanceLowerBoundMeters(48.1, 11.5, 48.102, 11.503), d * 0.997);
}

TEST(GeodesyTest, BearingFromKeptTrigIsTheSameToTheLastBit) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> latitude(-90, 90), longitude(-180, 180);
    for (int i = 0; i < 10000; ++i) {
        const double lat1 = latitude(random), lon1 = longitude(random);
        const double lat2 = latitude(random), lon2 = longitude(random);
        const double kept = bearingDeg(latitudeTrig(lat1), lon1, latitudeTrig(lat2), lon2);
        // The formula written out with every sine and cosine taken afresh.
        const double k = M_PI / 180.0, phi1 = lat1 * k, phi2 = lat2 * k, dLambda = (lon2 - lon1) * k;
        double fresh = std::atan2(std::sin(dLambda) * std::cos(phi2),
                                  std::cos(phi1) * std::sin(phi2) -
                                      std::sin(phi1) * std::cos(phi2) * std::cos(dLambda)) /
                           k +
                       360.0;
        fresh -= 360.0 * std::floor(fresh / 360.0);
        if (fresh >= 360.0) fresh -= 360.0;
        ASSERT_EQ(kept, fresh) << lat1 << "," << lon1 << " " << lat2 << "," << lon2;
        ASSERT_EQ(kept, bearingDeg(lat1, lon1, lat2, lon2));
    }
    EXPECT_EQ(bearingDeg(latitudeTrig(10), 20, latitudeTrig(0), 20), 180.0);
}
